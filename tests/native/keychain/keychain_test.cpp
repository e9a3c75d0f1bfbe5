/*
 * Drives the store commands over a recording map, so tests can compare both the credentials left
 * behind and the exact order of operations. All keys of a service live in one JSON object, cut
 * into chunks named store.<slot>.<index>, while the credential "store" holds a manifest with the
 * active slot and the chunk count of both slots. A write fills the other slot, switches the
 * manifest, then deletes the old chunks, and the failure tests rest on that order. The later tests
 * use the in-memory backend, which outlives a single test, so each takes a service name of its
 * own.
 */
#include "keychain/keychain.hpp"

#include "fault_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace kc = vezoror::keychain;
using kc::testing::FaultBackend;

namespace {

constexpr std::string_view service = "zereva.parlino.vezoror";

// A backend error fails the test here and then reads as nullopt, so a caller that expects nullopt
// cannot mistake an error for a missing key.
std::optional<std::string> get(FaultBackend& b, std::string_view key) {
    auto value = kc::keychain_get(b, service, key);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : std::nullopt;
}

// ASSERT_TRUE returns only from this helper; the calling test runs on after a failed set.
void set(FaultBackend& b, std::string_view key, std::string_view value) {
    auto done = kc::keychain_set(b, service, key, value);
    ASSERT_TRUE(done) << done.error();
}

// A value whose store text {"k":"<value>"} is exactly `bytes` long.
std::string value_for_text_of(std::size_t bytes) { return std::string(bytes - 8, 'v'); }

}  // namespace

TEST(Keychain, EmptyStoreAnswersNullAndWritesNothing) {
    FaultBackend b;
    EXPECT_EQ(get(b, "k"), std::nullopt);
    ASSERT_TRUE(kc::keychain_remove(b, service, "k"));
    ASSERT_TRUE(kc::keychain_clear(b, service));
    // The get accounts for the first read, the remove for two reads and a search, the clear for
    // one read and a search. Even with no manifest the search runs, since chunks could exist
    // without one.
    EXPECT_EQ(b.ops, (std::vector<std::string>{"get store", "get store", "get store", "search", "get store", "search"}));
    EXPECT_TRUE(b.entries.empty());
    EXPECT_EQ(b.service_seen, service);
}

TEST(Keychain, WritesAlternateBetweenSlotsInTheOrderOfTheWrite) {
    FaultBackend b;
    set(b, "k", "one");
    // The manifest is read twice, once to load the contents and once more before writing. The
    // chunk goes in ahead of the manifest, so the manifest never names a chunk that is not there
    // yet.
    EXPECT_EQ(b.ops, (std::vector<std::string>{"get store", "get store", "set store.0.0", "set store"}));
    EXPECT_EQ(b.entries.at("store"), R"({"active":0,"chunks":[1,0]})");
    EXPECT_EQ(b.entries.at("store.0.0"), R"({"k":"one"})");

    b.reset_ops();
    set(b, "k", "two");
    // The manifest is written twice: first to switch to slot 1, then again once the old chunk is
    // deleted, which brings the count of slot 0 down to 0.
    EXPECT_EQ(b.ops, (std::vector<std::string>{"get store", "get store.0.0", "get store", "set store.1.0", "set store",
                                               "delete store.0.0", "set store"}));
    EXPECT_EQ(b.entries, (std::map<std::string, std::string>{{"store", R"({"active":1,"chunks":[0,1]})"},
                                                             {"store.1.0", R"({"k":"two"})"}}));
    set(b, "a", "three");
    EXPECT_EQ(b.entries.at("store"), R"({"active":0,"chunks":[1,0]})");
    // Keys are stored in sorted order, so "a" comes before "k" although it was added later.
    EXPECT_EQ(b.entries.at("store.0.0"), R"({"a":"three","k":"two"})");
    EXPECT_EQ(get(b, "a"), "three");
    EXPECT_EQ(get(b, "k"), "two");
}

// Sizes are those of the whole JSON text, not of the value. With 2560 bytes to a chunk, 2561
// spills one byte into a second chunk, and 7681 is three full chunks and one byte.
TEST(Keychain, ChunkBoundaries) {
    const struct {
        std::size_t text_bytes;
        std::vector<std::size_t> chunks;
    } cases[] = {
        {2559, {2559}}, {2560, {2560}}, {2561, {2560, 1}}, {7681, {2560, 2560, 2560, 1}},
    };
    for (const auto& c : cases) {
        FaultBackend b;
        const std::string value = value_for_text_of(c.text_bytes);
        set(b, "k", value);
        std::vector<std::size_t> sizes;
        // Counts up until an index is missing, so an unexpected extra chunk shows up in the sizes
        // as well.
        for (std::size_t i = 0; b.entries.contains("store.0." + std::to_string(i)); ++i) {
            sizes.push_back(b.entries.at("store.0." + std::to_string(i)).size());
        }
        EXPECT_EQ(sizes, c.chunks) << c.text_bytes;
        EXPECT_EQ(b.entries.at("store"),
                  R"({"active":0,"chunks":[)" + std::to_string(c.chunks.size()) + ",0]}");
        EXPECT_EQ(get(b, "k"), value) << c.text_bytes;
    }
}

TEST(Keychain, MultiByteCharacterAcrossAChunkBoundaryReadsBack) {
    FaultBackend b;
    // {"k":"a then two-byte characters from byte 7 on, so one starts at 2559.
    std::string value = "a";
    for (int i = 0; i < 1500; ++i) value += "\xc3\xa9";
    set(b, "k", value);
    // Chunk 0 holds bytes 0 to 2559. Pairs start at the odd offsets from 7 on, so the one at 2559
    // leaves its first byte here and its second at the front of chunk 1. Chunks are therefore not
    // valid UTF-8 on their own and must be joined before parsing.
    ASSERT_EQ(b.entries.at("store.0.0").back(), '\xc3');
    ASSERT_EQ(b.entries.at("store.0.1").front(), '\xa9');
    EXPECT_EQ(get(b, "k"), value);
}

TEST(Keychain, RemovingTheLastKeyDeletesEverything) {
    FaultBackend b;
    set(b, "k", value_for_text_of(6000));
    set(b, "k", value_for_text_of(6000));  // now in slot 1, 3 chunks
    b.reset_ops();
    ASSERT_TRUE(kc::keychain_remove(b, service, "k"));
    // 6000 bytes make chunks of 2560, 2560 and 880. The manifest is deleted before the chunks, so
    // a failure in between leaves an empty store rather than a manifest that names missing chunks.
    // The closing search looks for chunks that no count covered.
    EXPECT_EQ(b.ops, (std::vector<std::string>{"get store", "get store.1.0", "get store.1.1", "get store.1.2",
                                               "get store", "delete store", "delete store.1.0", "delete store.1.1",
                                               "delete store.1.2", "search"}));
    EXPECT_TRUE(b.entries.empty());
    EXPECT_EQ(get(b, "k"), std::nullopt);
}

// Removing an unknown key is not cut short: the unchanged contents move from slot 0 to slot 1 like
// any other write.
TEST(Keychain, RemovingAMissingKeyStillRewritesIntoTheOtherSlot) {
    FaultBackend b;
    set(b, "k", "v");
    ASSERT_TRUE(kc::keychain_remove(b, service, "nope"));
    EXPECT_EQ(b.entries, (std::map<std::string, std::string>{{"store", R"({"active":1,"chunks":[0,1]})"},
                                                             {"store.1.0", R"({"k":"v"})"}}));
}

// An empty value must read back as an empty string, distinct from the nullopt of a missing key.
TEST(Keychain, EmptyKeysAndValuesAreEntriesLikeAnyOther) {
    FaultBackend b;
    set(b, "", "");
    EXPECT_EQ(get(b, ""), "");
    EXPECT_EQ(b.entries.at("store.0.0"), R"({"":""})");
}

TEST(Keychain, CorruptManifestsAndChunks) {
    // Each case plants raw credentials and names the start of the expected error; only the start,
    // because the JSON library words the rest of a parse error. A manifest that counts 3 chunks
    // with only 0 and 1 present fails on chunk 2. The huge count belongs to the inactive slot and
    // is refused all the same. Zero chunks for the active slot give an empty text, which is not
    // JSON.
    const struct {
        const char* name;
        std::map<std::string, std::string> entries;
        const char* error_prefix;  // nullptr: loads fine
    } cases[] = {
        {"missing chunk",
         {{"store", R"({"active":0,"chunks":[3,0]})"}, {"store.0.0", R"({"k":)"}, {"store.0.1", R"("v"})"}},
         "keychain store is missing chunk 2"},
        {"active 2", {{"store", R"({"active":2,"chunks":[1,1]})"}, {"store.0.0", "{}"}},
         "keychain manifest names slot 2 as active, but only slots 0 and 1 exist"},
        {"unbounded count",
         {{"store", R"({"active":0,"chunks":[1,18446744073709551615]})"}, {"store.0.0", R"({"k":"v"})"}},
         "keychain manifest records 18446744073709551615 chunks for slot 1, more than the 1024 a store can hold"},
        {"manifest not JSON", {{"store", "{\"active\":0,"}}, "[json.exception.parse_error"},
        {"manifest truncated chunks", {{"store", R"({"active":0,"chunks":[1]})"}},
         "invalid keychain manifest: `chunks` is not an array of 2 counts"},
        {"manifest negative", {{"store", R"({"active":-1,"chunks":[1,0]})"}},
         "invalid keychain manifest: `active` is not an unsigned integer"},
        {"manifest missing key", {{"store", R"({"chunks":[1,0]})"}}, "invalid keychain manifest: missing field `active`"},
        {"zero chunks for the active slot", {{"store", R"({"active":0,"chunks":[0,0]})"}}, "[json.exception.parse_error"},
        {"chunk not JSON", {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", "{\"k\""}},
         "[json.exception.parse_error"},
        {"not an object of strings", {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", R"({"k":1})"}},
         "keychain store value of an entry is not a string"},
        {"array manifest and unknown keys",
         {{"store", R"([1,[0,1]])"}, {"store.1.0", R"({"k":"v"})"}}, nullptr},
        {"extra manifest keys",
         {{"store", R"({"chunks":[0,1],"active":1,"version":9})"}, {"store.1.0", R"({"k":"v"})"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultBackend b;
        b.entries = c.entries;
        const auto before = b.entries;
        auto value = kc::keychain_get(b, service, "k");
        // The manifest may also be an array of its fields in order, and unknown keys in an object
        // are ignored; both such cases must yield the planted value.
        if (c.error_prefix == nullptr) {
            ASSERT_TRUE(value) << value.error();
            EXPECT_EQ(*value, "v");
            continue;
        }
        ASSERT_FALSE(value);
        EXPECT_TRUE(value.error().starts_with(c.error_prefix)) << value.error();
        // set and remove fail with the same error and write nothing.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(kc::keychain_set(b, service, "k", "w"), std::unexpected(value.error()));
        EXPECT_EQ(kc::keychain_remove(b, service, "k"), std::unexpected(value.error()));
        // A command that walked the recorded count of 18446744073709551615 chunks would never
        // finish, so the time limit shows that the count is checked before it is used.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(b.entries, before);
    }
}

// Loading refuses these manifests, so clear is the way out of them: it needs only the two counts
// and not a valid active slot.
TEST(Keychain, ClearRepairsABadActiveSlotOrAnUnboundedCount) {
    {
        FaultBackend b;
        b.entries = {{"store", R"({"active":2,"chunks":[2,1]})"}, {"store.0.0", "a"}, {"store.0.1", "b"},
                     {"store.1.0", "c"}, {"store.1.1", "stale, beyond the count"}};
        ASSERT_TRUE(kc::keychain_clear(b, service));
        // The counts [2,1] lead to store.0.0, store.0.1 and store.1.0. Only the search can find
        // store.1.1, which lies beyond the count of slot 1.
        EXPECT_EQ(b.ops, (std::vector<std::string>{"get store", "delete store", "delete store.0.0", "delete store.0.1",
                                                   "delete store.1.0", "search", "delete store.1.1"}));
        EXPECT_TRUE(b.entries.empty()) << "a chunk beyond the count is found and deleted too";
    }
    {
        FaultBackend b;
        b.entries = {{"store", R"({"active":0,"chunks":[1,18446744073709551615]})"}, {"store.0.0", "{}"},
                     {"store.1.5", "x"}};
        ASSERT_TRUE(kc::keychain_clear(b, service));
        // In order: one read, the manifest deletion, one deletion for each possible chunk of slot
        // 1 plus the single chunk of slot 0, and the search. store.1.5 falls within the bound, so
        // the search has nothing left to delete.
        EXPECT_EQ(b.ops.size(), 1u + 1u + kc::max_chunks + 1u + 1u) << "stops at the bound, then one search";
        EXPECT_TRUE(b.entries.empty());
        set(b, "k", "v");
        EXPECT_EQ(get(b, "k"), "v");
    }
    {
        // Without a readable manifest clear cannot know what to delete.
        FaultBackend b;
        b.entries = {{"store", "garbage"}};
        EXPECT_FALSE(kc::keychain_clear(b, service));
    }
}

TEST(Keychain, AStoreBeyondTheBoundIsRefusedBeforeAnyWrite) {
    FaultBackend b;
    set(b, "k", "old");
    b.reset_ops();
    // The value alone fills every chunk the store may have; the 8 bytes of JSON around it push the
    // text over the bound.
    const std::string huge(kc::max_chunks * kc::chunk_size, 'x');
    auto done = kc::keychain_set(b, service, "k", huge);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("keychain store of ")) << done.error();
    EXPECT_EQ(get(b, "k"), "old");
}

TEST(Keychain, InvalidUtf8IsRefusedNotStored) {
    FaultBackend b;
    // The store text is JSON, which must be UTF-8, so these bytes cannot be serialised. The error
    // comes before the first write, hence no entries at all.
    auto done = kc::keychain_set(b, service, "k", "\xff\xfe");
    ASSERT_FALSE(done);
    EXPECT_TRUE(b.entries.empty());
}

// A failure at any one operation of a write leaves the previous value
// readable, or the new one once the manifest naming it is written; either
// way the next write succeeds and reads back.
TEST(Keychain, AFailureAtEveryStepOfAWriteLeavesAReadableStore) {
    struct Start {
        // With 0 there are no old contents, with 1 they sit in slot 0 and the new ones go to slot
        // 1, with 2 it is the other way round.
        int writes;            // writes before the failing one (decides the slot)
        std::size_t old_text;  // store text size of the old contents
        std::size_t new_text;
    };
    const Start starts[] = {
        {0, 0, 100}, {1, 100, 100}, {2, 100, 100}, {1, 6000, 3000}, {2, 3000, 6000}, {1, 6000, 100},
    };
    for (const auto& s : starts) {
        for (const bool removing : {false, true}) {
            // Each round builds the store anew and fails the next operation in line. The loop has
            // no limit of its own: it ends when the command finishes before reaching the failing
            // index.
            for (std::size_t fail = 0;; ++fail) {
                SCOPED_TRACE("writes=" + std::to_string(s.writes) + " old=" + std::to_string(s.old_text) +
                             " new=" + std::to_string(s.new_text) + " remove=" + std::to_string(removing) +
                             " fail at op " + std::to_string(fail));
                FaultBackend b;
                // value_for_text_of subtracts 8 from its argument, so the size 0 of the first
                // start must not reach it.
                const std::string old_value = s.writes == 0 ? "" : value_for_text_of(s.old_text);
                for (int i = 0; i < s.writes; ++i) set(b, "k", old_value);
                if (removing && s.writes == 0) break;  // nothing to remove
                const std::string new_value = value_for_text_of(s.new_text);
                b.reset_ops();
                b.fail_at = fail;
                const auto done = removing ? kc::keychain_remove(b, service, "k")
                                           : kc::keychain_set(b, service, "k", new_value);
                // Success although an operation failed. fail_at hits one operation only, so a
                // second attempt at the same deletion goes through.
                if (done && fail < b.ops.size()) {
                    // The emptied store's sweep retried the chunk whose
                    // deletion failed, and nothing is left.
                    EXPECT_TRUE(removing) << "a failed write answered success";
                    EXPECT_TRUE(b.entries.empty());
                    continue;
                }
                if (done) {
                    ASSERT_GT(fail, 0u) << "fail index runs beyond the write";
                    // The first index that is never reached equals the number of operations, which
                    // proves that the rounds before it covered every one of them.
                    EXPECT_EQ(b.ops.size(), fail) << "every operation ran once the write succeeded";
                    break;
                }
                EXPECT_TRUE(done.error().starts_with("injected failure at")) << done.error();
                // Finds the operation that switches the contents: the first manifest write, or its
                // deletion when the last key goes. The log also holds the operation that failed.
                // If the command stopped earlier, the result is the length of the log, which is
                // greater than the failing index. This must run before reset_ops empties the log.
                const std::size_t manifest_written = [&] {
                    for (std::size_t i = 0; i < b.ops.size(); ++i) {
                        if (b.ops[i] == "set store" || (removing && b.ops[i] == "delete store")) return i;
                    }
                    return b.ops.size();
                }();
                b.reset_ops();
                const auto now = kc::keychain_get(b, service, "k");
                ASSERT_TRUE(now) << now.error();
                const std::optional<std::string> expected_old =
                    s.writes == 0 ? std::nullopt : std::optional<std::string>(old_value);
                const std::optional<std::string> expected_new =
                    removing ? std::nullopt : std::optional<std::string>(new_value);
                // For one old chunk in slot 0, a set reads three times, writes store.1.0 as
                // operation 3 and the manifest as operation 4. Failing at 4 means the manifest was
                // not replaced, so the old value holds; failing at 5, the deletion of store.0.0,
                // comes after the switch, so the new value counts.
                if (fail <= manifest_written) {
                    EXPECT_EQ(*now, expected_old) << "the previous contents stay readable";
                } else {
                    EXPECT_EQ(*now, expected_new) << "the new contents are in force";
                }
                set(b, "k", "after");
                EXPECT_EQ(get(b, "k"), "after");
                // Stops the test if a command never gets through, since the loop would otherwise
                // run on.
                ASSERT_LT(fail, 100u);
            }
        }
    }
}

// Sign-out removes the keys one by one: once the store is empty no
// credential of the service may keep a token, whatever an earlier removal
// left behind.
TEST(Keychain, AnEmptiedStoreLeavesNoCredentialBehind) {
    const struct {
        const char* name;
        bool clear;  // the follow-up after the failed removal: clear, or remove of another key
    } follow_ups[] = {{"clear", true}, {"remove", false}};
    for (const auto& f : follow_ups) {
        SCOPED_TRACE(f.name);
        FaultBackend b;
        set(b, "k", value_for_text_of(6000));
        set(b, "k", value_for_text_of(6000));  // slot 1, 3 chunks
        // Unlike fail_at, this refuses every deletion of that account, so the closing sweep fails
        // on it too and the removal must report an error.
        b.fail_delete = "store.1.1";
        // The manifest is gone, one chunk stays: an error while it does.
        auto removed = kc::keychain_remove(b, service, "k");
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), "injected failure at delete store.1.1");
        // store.1.2 comes after the refused chunk and is gone as well, so one failed deletion does
        // not stop the others.
        EXPECT_EQ(b.entries.size(), 1u);
        EXPECT_TRUE(b.entries.contains("store.1.1"));
        EXPECT_EQ(get(b, "k"), std::nullopt) << "the store itself is empty and working";
        // Also lifts the refusal, so the follow-up command is able to delete the chunk.
        b.reset_ops();
        auto done = f.clear ? kc::keychain_clear(b, service) : kc::keychain_remove(b, service, "other");
        ASSERT_TRUE(done) << done.error();
        EXPECT_TRUE(b.entries.empty());
    }

    // No manifest count covers these chunks: the first case has no manifest, the second counts 0
    // for slot 1 but holds store.1.4. Only listing the accounts can find them.
    const struct {
        const char* name;
        std::map<std::string, std::string> entries;
    } leftovers[] = {
        {"no manifest, an orphan chunk", {{"store.0.3", "tok"}}},
        {"a stale chunk beyond the count of the other slot",
         {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", R"({"k":"v"})"}, {"store.1.4", "tok"}}},
    };
    for (const auto& c : leftovers) {
        SCOPED_TRACE(c.name);
        FaultBackend b;
        b.entries = c.entries;
        ASSERT_TRUE(kc::keychain_remove(b, service, "k"));
        EXPECT_TRUE(b.entries.empty());
    }

    // Without the list of what is there, success cannot be promised.
    FaultBackend b;
    b.entries = {{"store.0.3", "tok"}};
    b.fail_at = 2;  // get store, get store, search
    // The chunk itself could be deleted, but a failed listing leaves it unknown whether any
    // remain, so the command passes the error on.
    EXPECT_EQ(kc::keychain_remove(b, service, "k"), std::unexpected(std::string("injected failure at search")));
}

TEST(Keychain, ALockedKeyringIsAnErrorAndNothingIsWritten) {
    // The get entry drops its value so that all four commands share one result type and one check.
    const struct {
        const char* name;
        std::function<std::expected<void, std::string>(FaultBackend&)> command;
    } commands[] = {
        {"get", [](FaultBackend& b) -> std::expected<void, std::string> {
             auto value = kc::keychain_get(b, service, "a");
             if (!value) return std::unexpected(value.error());
             return {};
         }},
        {"set", [](FaultBackend& b) { return kc::keychain_set(b, service, "c", "3"); }},
        {"remove", [](FaultBackend& b) { return kc::keychain_remove(b, service, "a"); }},
        {"clear", [](FaultBackend& b) { return kc::keychain_clear(b, service); }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        FaultBackend b;
        set(b, "a", "1");
        set(b, "b", "2");
        const auto before = b.entries;
        b.locked = true;
        // The manifest exists, so the first read already fails with the locked error and the
        // command ends there.
        EXPECT_EQ(c.command(b), std::unexpected(std::string(kc::locked_error)));
        b.locked = false;
        EXPECT_EQ(b.entries, before);
        EXPECT_EQ(get(b, "a"), "1");
        EXPECT_EQ(get(b, "b"), "2");
    }
}

TEST(MemoryBackend, LimitCopiesAndDeletes) {
    auto& m = kc::memory_backend();
    const std::string svc = "memory.backend.test";
    // One byte over the limit is refused whole rather than cut, with the same limit as for a
    // chunk; exactly 2560 bytes pass below.
    EXPECT_EQ(m.set(svc, "a", std::string(2561, 'x')),
              std::unexpected(std::string("secret of 2561 bytes exceeds the 2560-byte credential limit")));
    ASSERT_TRUE(m.set(svc, "a", std::string(2560, 'x')));
    EXPECT_EQ(m.get(svc, "a")->value().size(), 2560u);
    EXPECT_EQ(m.get("other.service", "a").value(), std::nullopt) << "entries are per service";
    ASSERT_TRUE(m.remove(svc, "a"));
    ASSERT_TRUE(m.remove(svc, "a")) << "deleting a missing entry is done";
    EXPECT_EQ(m.get(svc, "a").value(), std::nullopt);
}

TEST(BackendChoice, OnlyExactlyOneSelectsMemory) {
    const char* saved = std::getenv(kc::memory_env);
    // Copied at once, because setenv and unsetenv may invalidate the pointer that getenv returned.
    const std::string saved_value = saved ? saved : "";
    const struct {
        const char* value;
        bool memory;
    } cases[] = {{"1", true}, {"0", false}, {"true", false}, {"", false}, {" 1", false}, {"11", false}, {nullptr, false}};
    for (const auto& c : cases) {
        if (c.value) setenv(kc::memory_env, c.value, 1);
        else unsetenv(kc::memory_env);
        EXPECT_EQ(kc::use_memory_store(), c.memory) << (c.value ? c.value : "(unset)");
    }
    // The commands read the variable at every call.
    setenv(kc::memory_env, "1", 1);
    const std::string svc = "backend.choice.test";
    // These overloads take no backend and choose one from the variable, so the result is looked up
    // in the memory backend directly.
    ASSERT_TRUE(kc::keychain_set(svc, "token", "abc"));
    // The arrow steps through the expected, so has_value asks whether the entry exists, not
    // whether the call succeeded.
    EXPECT_TRUE(kc::memory_backend().get(svc, "store")->has_value());
    EXPECT_EQ(kc::keychain_get(svc, "token").value(), std::optional<std::string>("abc"));
    ASSERT_TRUE(kc::keychain_clear(svc));
    EXPECT_FALSE(kc::memory_backend().get(svc, "store")->has_value());
    if (saved) setenv(kc::memory_env, saved_value.c_str(), 1);
    else unsetenv(kc::memory_env);
}

TEST(TargetName, AccountDotService) {
    // The account comes first, then a dot and the service; dots inside either part are left as
    // they are.
    EXPECT_EQ(kc::target_name(service, "store"), "store.zereva.parlino.vezoror");
    EXPECT_EQ(kc::target_name(service, "store.0.0"), "store.0.0.zereva.parlino.vezoror");
}

TEST(Keychain, ConcurrentCommandsLoseNoUpdate) {
    // Each set reads, changes and rewrites the whole store: without the one
    // lock around a command, two sets would drop each other's key.
    const std::string svc = "concurrent.commands.test";
    auto& memory = kc::memory_backend();
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run. Each thread writes
        // its own keys, such as "2.17", so no two writes share a key.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                ASSERT_TRUE(kc::keychain_set(memory, svc, std::to_string(t) + "." + std::to_string(i), "v"));
            }
        });
    }
    // Destroying a jthread joins it, so all sets are done before the store is loaded.
    threads.clear();
    auto contents = kc::load_store(memory, svc);
    ASSERT_TRUE(contents) << contents.error();
    // 4 threads with 25 keys each; a lost update would leave fewer than 100.
    EXPECT_EQ(contents->size(), 100u);
    ASSERT_TRUE(kc::keychain_clear(memory, svc));
}
