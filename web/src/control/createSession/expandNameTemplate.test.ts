// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { ClockFormatStore } from '../../foundation/clock';
import { expandNameTemplate } from './expandNameTemplate';

// Thursday 5 March 2026, 09:05 on the computer's clock.
const THURSDAY = new Date(2026, 2, 5, 9, 5);
const english24 = new ClockFormatStore({ locale: 'en-GB', hour12: false });
const english12 = new ClockFormatStore({ locale: 'en-US', hour12: true });

describe('expandNameTemplate', () => {
  it.each([
    ['{date}', '2026-03-05'],
    ['$DATE', '2026-03-05'],
    ['{Date} service', '2026-03-05 service'],
    ['{DAY}', 'Thursday'],
    ['$day', 'Thursday'],
    ['{time}', '9:05'],
    ['{venue}', 'Grace Hall'],
    ['$Venue-$date', 'Grace Hall-2026-03-05'],
    ['{week}', '{week}'],
    ['$dates', '$dates'],
    ['{date1}', '{date1}'],
    ['{ date }', '{ date }'],
    ['{}', '{}'],
    ['costs $', 'costs $'],
    ['$5 {date}', '$5 2026-03-05'],
  ])('%s with a venue name gives %s', (template, expected) => {
    expect(expandNameTemplate(template, THURSDAY, { venueName: 'Grace Hall' }, english24)).toBe(expected);
  });

  it.each([
    ['{venue}', '{venue}'],
    ['$venue', '$venue'],
    ['{VENUE} at {date}', '{VENUE} at 2026-03-05'],
  ])('%s without a venue name gives %s', (template, expected) => {
    expect(expandNameTemplate(template, THURSDAY, {}, english24)).toBe(expected);
  });

  it('follows the system clock format for {time} and its locale for {day}', () => {
    expect(expandNameTemplate('{time}', THURSDAY, {}, english12)).toBe('9:05 AM');
    const german = new ClockFormatStore({ locale: 'de-DE', hour12: false });
    expect(expandNameTemplate('{day} {time}', THURSDAY, {}, german)).toBe('Donnerstag 9:05');
  });

  it('uses the local calendar date near midnight', () => {
    expect(expandNameTemplate('{date}', new Date(2026, 11, 31, 23, 59), {}, english24)).toBe('2026-12-31');
    expect(expandNameTemplate('{date}', new Date(2027, 0, 1, 0, 0), {}, english24)).toBe('2027-01-01');
  });
});
