// The record cache of remote tables: records by key in blocks of memory, replaced, erased and
// moved together, their texts read back as stored.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "remote/record_store.h"

namespace morvex {
namespace {

using THandle = TRecordStore::THandle;

// Value gets a scratch buffer that the calls share. Each text is copied into its own string before
// the next call can reuse the buffer, so the returned list stays valid after the record and the
// buffer are gone.
std::vector<std::string> Texts(const TRecordStore& store, THandle handle) {
  const TRecordStore::TRecord record = store.At(handle);
  std::vector<std::string> texts;
  std::string buffer;
  for (size_t i = 0; i < record.Count(); ++i) texts.emplace_back(record.Value(i, buffer));
  return texts;
}

// Three values: the key's text, a name and a note.
std::vector<std::string> Values(int32_t key, std::string name, std::string note = "") {
  return {std::to_string(key), std::move(name), std::move(note)};
}

TEST(RecordStoreTest, TextsOfEveryLengthComeBackAsStored) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Values;
    size_t KeyPos;
  } cases[] = {
      {"short texts", {"7", "Ленина", ""}, 0},
      {"the key elsewhere", {"", "7", "x"}, 1},
      {"a key text that is not its digits", {"007", "a", "b"}, 0},
      {"past 255 bytes", {"7", std::string(300, 'a'), "b"}, 0},
      {"past 64 KiB", {"7", std::string(70000, 'a'), std::string(3, '\0')}, 0},
      {"past a block", {"7", std::string(3 << 20, 'z'), "end"}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordStore store;
    // The key 7 and the checksum -5 are passed apart from the texts, and KeyPos tells which text
    // belongs to the key. In the "007" case Key() must give 7 while the text still reads back as
    // "007".
    const THandle handle = store.Put(7, -5, c.Values, c.KeyPos);
    // Records after it land in the same blocks or new ones alike.
    const THandle next = store.Put(8, 1, std::vector<std::string>(c.Values.size(), "n"), c.KeyPos);
    EXPECT_EQ(store.Find(7), handle);
    EXPECT_EQ(store.At(handle).Key(), 7);
    EXPECT_EQ(store.At(handle).Checksum(), -5);
    EXPECT_EQ(Texts(store, handle), c.Values);
    EXPECT_EQ(store.At(next).Key(), 8);
    EXPECT_EQ(Texts(store, next)[c.KeyPos], "n") << "a key text other than its digits is kept";
  }
}

TEST(RecordStoreTest, PutsReplaceAndErasesReleaseAsAMapWould) {
  TRecordStore store;
  std::map<int32_t, std::string> model;
  std::mt19937 random(21);
  // Keys from a narrow range, so that replacements and erasures meet in long probe runs.
  for (int step = 0; step < 20000; ++step) {
    // The remainder lies in 0..2999, so keys run from -1500 to 1499, which is the range the
    // closing loop walks. The cast comes before the subtraction to keep the arithmetic signed. The
    // fixed seed repeats the same steps on every run.
    const int32_t key = static_cast<int32_t>(random() % 3000) - 1500;
    if (random() % 3 == 0) {
      store.Erase(key);
      model.erase(key);
    } else {
      const std::string name = "v" + std::to_string(step);
      store.Put(key, step, Values(key, name), 0);
      model[key] = name;
    }
  }
  EXPECT_EQ(store.Size(), model.size());
  for (int32_t key = -1500; key < 1500; ++key) {
    const THandle handle = store.Find(key);
    auto it = model.find(key);
    // This has to be an assertion that stops the test: if the store held a key the model lacks,
    // the lines below would dereference the end iterator.
    ASSERT_EQ(handle != TRecordStore::kNone, it != model.end()) << key;
    if (handle != TRecordStore::kNone) {
      EXPECT_EQ(Texts(store, handle)[1], it->second) << key;
    }
  }
}

TEST(RecordStoreTest, CompactingMovesTheRecordsAndTheirReferrers) {
  TRecordStore store;
  const std::string filler(1000, 'f');
  std::vector<THandle> referrers;
  for (int32_t key = 0; key < 2000; ++key)
    referrers.push_back(store.Put(key, key, Values(key, "old", filler), 0));
  // The 2000 keys are distinct, so no record has been replaced yet and there is nothing to
  // reclaim.
  EXPECT_FALSE(store.Wasteful());
  // Every record read again: the old ones are space to take back.
  for (int32_t key = 0; key < 2000; ++key)
    referrers[key] = store.Put(key, key + 1, Values(key, "new", filler), 0);
  store.Erase(5);
  referrers[5] = TRecordStore::kNone;
  ASSERT_TRUE(store.Wasteful());
  // Compact rewrites the handles in the vector in place, and an entry of kNone must come through
  // unchanged. Handles taken before this call are not to be used afterwards; the loop below
  // compares the rewritten ones with what Find returns.
  store.Compact(referrers);
  EXPECT_FALSE(store.Wasteful());
  for (int32_t key = 0; key < 2000; ++key) {
    SCOPED_TRACE(key);
    if (key == 5) {
      EXPECT_EQ(referrers[key], TRecordStore::kNone);
      EXPECT_EQ(store.Find(key), TRecordStore::kNone);
      continue;
    }
    EXPECT_EQ(store.Find(key), referrers[key]);
    EXPECT_EQ(store.At(referrers[key]).Checksum(), key + 1);
    EXPECT_EQ(Texts(store, referrers[key]), Values(key, "new", filler));
  }
}

TEST(RecordStoreTest, ARecordOfAnotherShapeIsRefused) {
  TRecordStore store;
  store.Put(1, 0, Values(1, "a"), 0);
  // Two values instead of the three of record 1. The shape holds only while the store has records,
  // so the same Put succeeds once record 1 is erased.
  const std::vector<std::string> two = {"2", "b"};
  EXPECT_THROW(store.Put(2, 0, two, 0), EAssertionFailed);
  store.Erase(1);
  EXPECT_EQ(Texts(store, store.Put(2, 0, two, 0)), two) << "an empty store takes a new shape";
}

}  // namespace
}  // namespace morvex
