// Shared set-up for the unit tests; kept empty of behaviour on purpose so
// each test states what it needs.
export {};
