#include "engine/format/header_record.h"

#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/format/avx2.h"
#include "engine/format/format.h"
#include "engine/format/key_stream.h"
#include "engine/format/reed_solomon.h"
#include "engine/format/scrambler.h"
#include "engine/format/wipe.h"

namespace karvel {

namespace {

constexpr size_t kNumberSize = 8;

// Each use of XXH3 is keyed apart, so that no value can stand in for another.
constexpr XXH64_hash_t kPassphraseCheckSeed1 = 0x6b617276656c3031;  // "karvel01"
constexpr XXH64_hash_t kRecordCheckSeed1 = 0x6b617276656c3032;
constexpr XXH64_hash_t kMaskSeed1 = 0x6b617276656c3033;
constexpr XXH64_hash_t kPassphraseCheckSeed2 = 0x6b617276656c3034;
constexpr XXH64_hash_t kRecordCheckSeed2 = 0x6b617276656c3035;
constexpr XXH64_hash_t kMaskSeed2 = 0x6b617276656c3036;
constexpr XXH64_hash_t kTagSeed = 0x6b617276656c3037;
constexpr XXH64_hash_t kContentKeySeed = 0x6b617276656c3038;
constexpr XXH64_hash_t kContentCheckSeed = 0x6b617276656c3039;
constexpr XXH64_hash_t kRecordCheckSeed3 = 0x6b617276656c3130;  // "karvel10"

// Version 1: one copy, offsets within the header block.
constexpr unsigned char kMarker1[4] = {'k', 'r', 'e', 'c'};
constexpr size_t kSaltSize1 = 16;
constexpr size_t kSealed1 = kRecordOffset + kSaltSize1;  // 42
constexpr size_t kMarkerAt1 = 0;                         // offsets within the sealed part
constexpr size_t kVersionAt1 = 4;
constexpr size_t kPassphraseCheckAt1 = 5;
constexpr size_t kContentLengthAt1 = 13;
constexpr size_t kContentHashAt1 = 21;
constexpr size_t kRecordCheckAt1 = 29;
constexpr size_t kSealedSize1 = 37;
constexpr size_t kRecordEnd1 = kSealed1 + kSealedSize1;  // 79

// Versions 2 and 3: where each part of a copy stands, and the tags that stand alone.
constexpr size_t kSaltSize2 = 8;
constexpr size_t kTagSize = 5;
constexpr size_t kPassphraseCheckAt2 = 0;  // offsets within a copy's sealed part
constexpr size_t kContentLengthAt2 = 8;
constexpr size_t kContentCheckAt2 = 16;
constexpr size_t kRecordCheckAt2 = 24;
constexpr size_t kSealedSize2 = 32;
struct CopyPlace {
  size_t salt;
  size_t tag;
  size_t sealed;
};
constexpr CopyPlace kCopyPlaces[kRecordCopies] = {{kRecordOffset, 34, 39}, {120, 115, 83}};
struct LoneTag {
  size_t bytes;
  size_t size;
  size_t tag;
};
constexpr LoneTag kLoneTag = {71, 7, 78};  // version 2's, and version 3's first
// Version 3: its copy stands as version 2's first, and the whole is one codeword.
constexpr CopyPlace kCopyPlace3 = kCopyPlaces[0];
constexpr LoneTag kSecondLoneTag3 = {83, 8, 91};
constexpr size_t kCodewordMessageSize3 = 70;
constexpr size_t kParity3 = kRecordOffset + kCodewordMessageSize3;  // 96

static_assert(kSaltSize1 <= kMaxSaltSize && kSaltSize2 <= kMaxSaltSize, "salts fit a copy");
static_assert(kRecordCheckAt1 + kNumberSize == kSealedSize1,
              "the record check ends the sealed part");
static_assert(kRecordEnd1 <= kHeaderSize, "the record fits in the header block");
static_assert(kRecordCheckAt2 + kNumberSize == kSealedSize2,
              "the record check ends the sealed part");
static_assert(kCopyPlaces[0].salt == kRecordOffset &&
                  kCopyPlaces[0].tag == kRecordOffset + kSaltSize2 &&
                  kCopyPlaces[0].sealed == kCopyPlaces[0].tag + kTagSize &&
                  kLoneTag.bytes == kCopyPlaces[0].sealed + kSealedSize2 &&
                  kLoneTag.tag == kLoneTag.bytes + kLoneTag.size &&
                  kCopyPlaces[1].sealed == kLoneTag.tag + kTagSize &&
                  kCopyPlaces[1].tag == kCopyPlaces[1].sealed + kSealedSize2 &&
                  kCopyPlaces[1].salt == kCopyPlaces[1].tag + kTagSize &&
                  kCopyPlaces[1].salt + kSaltSize2 == kHeaderSize,
              "the parts of version 2 fill the free bytes one after another");
static_assert(kSecondLoneTag3.bytes == kLoneTag.tag + kTagSize &&
                  kSecondLoneTag3.tag == kSecondLoneTag3.bytes + kSecondLoneTag3.size &&
                  kParity3 == kSecondLoneTag3.tag + kTagSize &&
                  kParity3 + kParitySize == kHeaderSize,
              "the parts of version 3 fill the free bytes one after another");

void PutNumber(unsigned char* at, uint64_t value) {
  for (size_t i = 0; i < kNumberSize; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetNumber(const unsigned char* at) {
  uint64_t value = 0;
  for (size_t i = kNumberSize; i-- > 0;) value = value << 8 | at[i];
  return value;
}

// Combines sealed with bytes drawn from the salt; doing it twice undoes it.
void ApplyMask(const unsigned char* salt, size_t saltSize, XXH64_hash_t seed, unsigned char* sealed,
               size_t sealedSize) {
  unsigned char mask[3 * sizeof(XXH128_canonical_t)];
  static_assert(sizeof mask >= kSealedSize1 && sizeof mask >= kSealedSize2,
                "the mask covers the sealed part");
  for (size_t block = 0; block < 3; ++block) {
    XXH128_canonicalFromHash(reinterpret_cast<XXH128_canonical_t*>(mask) + block,
                             XXH3_128bits_withSeed(salt, saltSize, seed + block));
  }
  for (size_t i = 0; i < sealedSize; ++i) sealed[i] ^= mask[i];
  Wipe(mask, sizeof mask);
}

// The shortest run of characters that, repeated, makes up the passphrase.
size_t RepeatedUnit(const Passphrase& passphrase) {
  const char* bytes = passphrase.Data();
  const size_t length = passphrase.Length();
  for (size_t unit = 1; unit < length; ++unit) {
    if (length % unit == 0 && std::memcmp(bytes, bytes + unit, length - unit) == 0) {
      return unit;
    }
  }
  return length;
}

uint64_t PassphraseCheck(uint8_t version, const unsigned char* salt, const Passphrase& passphrase) {
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset_withSeed(&state, version == 1 ? kPassphraseCheckSeed1 : kPassphraseCheckSeed2);
  XXH3_64bits_update(&state, salt, version == 1 ? kSaltSize1 : kSaltSize2);
  XXH3_64bits_update(&state, passphrase.Data(), RepeatedUnit(passphrase));
  uint64_t check = XXH3_64bits_digest(&state);
  Wipe(&state, sizeof state);
  return check;
}

// A copy's content check binds the passphrase-keyed hash to the copy's own salt.
uint64_t ContentCheck(uint8_t version, const unsigned char* salt, uint64_t digest) {
  if (version == 1) return digest;
  unsigned char input[kSaltSize2 + kNumberSize];
  std::memcpy(input, salt, kSaltSize2);
  PutNumber(input + kSaltSize2, digest);
  uint64_t check = XXH3_64bits_withSeed(input, sizeof input, kContentCheckSeed);
  Wipe(input, sizeof input);
  return check;
}

bool TagFits(const unsigned char* header, size_t bytes, size_t size, size_t tag) {
  unsigned char expected[kNumberSize];
  PutNumber(expected, XXH3_64bits_withSeed(header + bytes, size, kTagSeed));
  return std::memcmp(header + tag, expected, kTagSize) == 0;
}

void PutTag(unsigned char* header, size_t bytes, size_t size, size_t tag) {
  unsigned char value[kNumberSize];
  PutNumber(value, XXH3_64bits_withSeed(header + bytes, size, kTagSeed));
  std::memcpy(header + tag, value, kTagSize);
}

bool TagFits(const unsigned char* header, const LoneTag& tag) {
  return TagFits(header, tag.bytes, tag.size, tag.tag);
}

// The record check of a version 2 or 3 copy, keyed by seed for its version: its salt and its
// sealed part up to the check, opened.
uint64_t RecordCheck(XXH64_hash_t seed, const unsigned char* salt, const unsigned char* sealed) {
  unsigned char input[kSaltSize2 + kRecordCheckAt2];
  std::memcpy(input, salt, kSaltSize2);
  std::memcpy(input + kSaltSize2, sealed, kRecordCheckAt2);
  return XXH3_64bits_withSeed(input, sizeof input, seed);
}

bool ReadRecord1(const unsigned char* header, HeaderRecord* record) {
  unsigned char plain[kRecordEnd1];  // the record with its sealed part opened
  std::memcpy(plain, header, kRecordEnd1);
  unsigned char* sealed = plain + kSealed1;
  ApplyMask(plain + kRecordOffset, kSaltSize1, kMaskSeed1, sealed, kSealedSize1);
  bool valid = std::memcmp(sealed + kMarkerAt1, kMarker1, sizeof kMarker1) == 0 &&
               sealed[kVersionAt1] == 1 &&
               GetNumber(sealed + kRecordCheckAt1) ==
                   XXH3_64bits_withSeed(plain + kRecordOffset, kSaltSize1 + kRecordCheckAt1,
                                        kRecordCheckSeed1);
  if (valid) {
    RecordCopy& copy = record->copy[0];
    std::memcpy(copy.salt, plain + kRecordOffset, kSaltSize1);
    copy.passphraseCheck = GetNumber(sealed + kPassphraseCheckAt1);
    copy.contentLength = GetNumber(sealed + kContentLengthAt1);
    copy.contentCheck = GetNumber(sealed + kContentHashAt1);
    record->version = 1;
    record->copies = 1;
  }
  Wipe(plain, sizeof plain);
  return valid;
}

// Adds the copy at place to *record when it checks under the record check's seed; true when its
// tag does.
bool ReadCopy(const unsigned char* header, const CopyPlace& place, XXH64_hash_t seed,
              HeaderRecord* record) {
  if (!TagFits(header, place.salt, kSaltSize2, place.tag)) return false;
  unsigned char sealed[kSealedSize2];
  std::memcpy(sealed, header + place.sealed, kSealedSize2);
  const unsigned char* salt = header + place.salt;
  ApplyMask(salt, kSaltSize2, kMaskSeed2, sealed, kSealedSize2);
  if (GetNumber(sealed + kRecordCheckAt2) == RecordCheck(seed, salt, sealed)) {
    RecordCopy& copy = record->copy[record->copies++];
    std::memcpy(copy.salt, salt, kSaltSize2);
    copy.passphraseCheck = GetNumber(sealed + kPassphraseCheckAt2);
    copy.contentLength = GetNumber(sealed + kContentLengthAt2);
    copy.contentCheck = GetNumber(sealed + kContentCheckAt2);
  }
  return true;
}

// The version 3 record, corrected where it can be.
bool ReadRecord3(const unsigned char* header, HeaderRecord* record) {
  unsigned char corrected[kHeaderSize];
  std::memcpy(corrected, header, kHeaderSize);
  size_t changed = 0;
  if (!CorrectCodeword(corrected + kRecordOffset, kHeaderRandomSize, &changed) ||
      !ReadCopy(corrected, kCopyPlace3, kRecordCheckSeed3, record) || record->copies == 0) {
    return false;
  }
  record->version = 3;
  record->repaired = changed > 0;
  return true;
}

// Marks in used[] the passphrase positions that the first draws after seed select: scrambling
// zeros under a "passphrase" whose characters are their own positions plus one names them.
void MarkDrawnPositions(size_t length, int32_t seed, size_t draws, bool* used) {
  char positions[kPassphraseFieldSize] = {};
  for (size_t i = 0; i < length; ++i) positions[i] = static_cast<char>(i + 1);
  unsigned char drawn[kKeyCycleLength] = {};
  Scrambler(Passphrase(positions), seed).Apply(drawn, draws);
  for (size_t i = 0; i < draws; ++i) used[drawn[i] - 1] = true;
}

// How passphrase fits the copies that check; the same characters repeated scramble every byte
// alike and fit as well. Some only where the copies disagree.
enum class Fit { Every, None, Some };
Fit PassphraseFits(const HeaderRecord& record, const Passphrase& passphrase) {
  size_t fitting = 0;
  for (size_t i = 0; i < record.copies; ++i) {
    const RecordCopy& copy = record.copy[i];
    fitting += PassphraseCheck(record.version, copy.salt, passphrase) == copy.passphraseCheck;
  }
  if (fitting == record.copies) return Fit::Every;
  return fitting == 0 ? Fit::None : Fit::Some;
}

// A record that checks stands for the signature; without one, the signature alone decides, and a
// broken record with a signature that matches says the file was damaged.
Verdict Judge(RecordState state, bool signatureMatches, const HeaderRecord& record,
              const Passphrase& passphrase) {
  if (state != RecordState::Valid) {
    if (!signatureMatches) return Verdict::NotEncoded;
    return state == RecordState::None ? Verdict::Opens : Verdict::Damaged;
  }
  switch (PassphraseFits(record, passphrase)) {
    case Fit::Every:
      return Verdict::Opens;
    case Fit::None:
      return Verdict::OtherPassphrase;
    case Fit::Some:
      break;
  }
  return Verdict::Damaged;
}

}  // namespace

ContentHash::ContentHash(uint8_t version, const Passphrase& passphrase) {
  static_assert(sizeof(XXH3_state_t) <= kStateSize && alignof(XXH3_state_t) <= 64,
                "the state fits its room");
  static_assert(kSecretSize == XXH3_SECRET_DEFAULT_SIZE, "the key is XXH3's usual size");
  auto* state = reinterpret_cast<XXH3_state_t*>(state_);
  if (version == 1) {
    Wipe(secret_, sizeof secret_);
    XXH3_64bits_reset(state);
    return;
  }
  XXH128_canonical_t seed;
  XXH128_canonicalFromHash(
      &seed, XXH3_128bits_withSeed(passphrase.Data(), RepeatedUnit(passphrase), kContentKeySeed));
  XXH3_generateSecret(secret_, sizeof secret_, &seed, sizeof seed);
  Wipe(&seed, sizeof seed);
  XXH3_64bits_reset_withSecret(state, secret_, sizeof secret_);
}

ContentHash::~ContentHash() {
  Wipe(state_, sizeof state_);
  Wipe(secret_, sizeof secret_);
}

void ContentHash::Update(const unsigned char* bytes, size_t size) {
#if defined(KARVEL_AVX2)
  if (Avx2Usable()) {
    HashUpdateAvx2(state_, bytes, size);
    return;
  }
#endif
  XXH3_64bits_update(reinterpret_cast<XXH3_state_t*>(state_), bytes, size);
}

uint64_t ContentHash::Digest() const {
  return XXH3_64bits_digest(reinterpret_cast<const XXH3_state_t*>(state_));
}

void WriteRecord(unsigned char* header, const unsigned char* random, const Passphrase& passphrase,
                 uint64_t contentLength, const ContentHash& hash) {
  std::memcpy(header + kRecordOffset, random, kHeaderRandomSize);
  const unsigned char* salt = header + kCopyPlace3.salt;
  unsigned char* sealed = header + kCopyPlace3.sealed;
  PutTag(header, kCopyPlace3.salt, kSaltSize2, kCopyPlace3.tag);
  PutNumber(sealed + kPassphraseCheckAt2, PassphraseCheck(3, salt, passphrase));
  PutNumber(sealed + kContentLengthAt2, contentLength);
  PutNumber(sealed + kContentCheckAt2, ContentCheck(3, salt, hash.Digest()));
  PutNumber(sealed + kRecordCheckAt2, RecordCheck(kRecordCheckSeed3, salt, sealed));
  ApplyMask(salt, kSaltSize2, kMaskSeed2, sealed, kSealedSize2);
  PutTag(header, kLoneTag.bytes, kLoneTag.size, kLoneTag.tag);
  PutTag(header, kSecondLoneTag3.bytes, kSecondLoneTag3.size, kSecondLoneTag3.tag);
  ParityOf(header + kRecordOffset, kCodewordMessageSize3, header + kParity3);
}

RecordState ReadRecord(const unsigned char* header, HeaderRecord* record) {
  record->version = 0;
  record->copies = 0;
  record->repaired = false;
  // Version 1 first: its full check cannot mistake a later record, while a tag alone could
  // mistake a version 1 record for a broken one. Version 3's check, keyed apart, takes no version
  // 2 record; corrected, a version 2 record would fail version 2's.
  if (ReadRecord1(header, record)) return RecordState::Valid;
  if (ReadRecord3(header, record)) return RecordState::Valid;
  bool written = TagFits(header, kLoneTag) || TagFits(header, kSecondLoneTag3);
  for (const CopyPlace& place : kCopyPlaces) {
    written = ReadCopy(header, place, kRecordCheckSeed2, record) || written;
  }
  if (record->copies == 0) return written ? RecordState::Broken : RecordState::None;
  if (record->copies == kRecordCopies &&
      record->copy[0].contentLength != record->copy[1].contentLength) {
    record->copies = 0;
    return RecordState::Broken;
  }
  record->version = 2;
  return RecordState::Valid;
}

HeaderVerdict JudgeHeader(const unsigned char* stored, size_t bytesRead, const char* signature,
                          const Passphrase& passphrase) {
  HeaderVerdict verdict{};
  // A file shorter than the block leaves the rest clear: a zero byte never unscrambles to the
  // signature's terminator, since no passphrase byte is zero.
  unsigned char block[kHeaderSize] = {};
  std::memcpy(block, stored, bytesRead < kHeaderSize ? bytesRead : kHeaderSize);
  const RecordState state = ReadRecord(block, &verdict.record);
  Scrambler(passphrase, kHeaderSeed).Apply(block, kHeaderSize);
  const bool signatureMatches = std::memcmp(block, signature, kSignatureCheckSize) == 0;
  Wipe(block, sizeof block);
  verdict.verdict = Judge(state, signatureMatches, verdict.record, passphrase);
  verdict.repaired =
      verdict.verdict == Verdict::Opens && (!signatureMatches || verdict.record.repaired);
  // Every writer puts a whole header block before the content.
  if (verdict.verdict == Verdict::Opens && bytesRead < kHeaderSize) {
    verdict.verdict = Verdict::Cut;
    verdict.repaired = false;
  }
  return verdict;
}

bool ContentFits(const HeaderRecord& record, uint64_t contentLength, const ContentHash& hash) {
  const uint64_t digest = hash.Digest();
  for (size_t i = 0; i < record.copies; ++i) {
    const RecordCopy& copy = record.copy[i];
    if (copy.contentLength != contentLength ||
        copy.contentCheck != ContentCheck(record.version, copy.salt, digest)) {
      return false;
    }
  }
  return true;
}

bool SignatureMissesContentCharacters(size_t length) {
  bool seenBySignature[kMaxPassphraseLength] = {};
  bool usedByContent[kMaxPassphraseLength] = {};
  MarkDrawnPositions(length, kHeaderSeed, kSignatureCheckSize, seenBySignature);
  MarkDrawnPositions(length, kBodySeed, kKeyCycleLength, usedByContent);
  for (size_t i = 0; i < length; ++i) {
    if (usedByContent[i] && !seenBySignature[i]) return true;
  }
  return false;
}

}  // namespace karvel
