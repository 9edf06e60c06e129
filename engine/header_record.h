// The record that this writer keeps in the header block's free bytes: a check of the whole
// passphrase and of the whole content, so that a slip of one character, or a cut or damaged file,
// is refused instead of decoded into garbage. Readers that do not know the record never look at
// these bytes. Its three versions byte for byte, the order they are tried in and the verdict on a
// header: FORMAT.md beside this file; each part's offset and seed: header_record.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format.h"
#include "engine/job_status.h"

namespace karvel {

constexpr size_t kRecordOffset = kSignatureCheckSize;  // right after the signature's terminator
constexpr size_t kHeaderRandomSize = kHeaderSize - kRecordOffset;  // salts, tags' bytes, filler
constexpr size_t kRecordCopies = 2;
constexpr size_t kMaxSaltSize = 16;  // version 1's; later ones' are 8
constexpr uint8_t kRecordVersion = 3;

// What one copy of a record that checks says.
struct RecordCopy {
  unsigned char salt[kMaxSaltSize];
  uint64_t passphraseCheck;
  uint64_t contentLength;
  uint64_t contentCheck;
};

enum class RecordState {
  None,    // no record: a file from an older writer
  Broken,  // a record was written but no copy checks, or the copies disagree
  Valid,   // at least one copy checks
};

struct HeaderRecord {
  uint8_t version;  // 0 when there is no valid record
  size_t copies;    // copies that check
  RecordCopy copy[kRecordCopies];
  bool repaired;  // bytes of a version 3 record were damaged and have been corrected
};

// The hash of the plain content, fed in order, in as many pieces as come, keyed as a record of
// version keys it: version 1 not at all, later ones by the passphrase (length 1 to 127 bytes).
class ContentHash {
 public:
  ContentHash(uint8_t version, const char* passphrase, size_t length);
  ~ContentHash();  // wipes the key and the state, which holds the content's last bytes

  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;

  void Update(const unsigned char* bytes, size_t size);
  uint64_t Digest() const;

 private:
  static constexpr size_t kStateSize = 576;   // XXH3's streaming state, checked where it is used
  static constexpr size_t kSecretSize = 192;  // XXH3's key; the state points at it
  alignas(64) unsigned char state_[kStateSize];
  unsigned char secret_[kSecretSize];
};

// Fills the bytes from kRecordOffset to the end of a stored header block with a version 3 record:
// random holds kHeaderRandomSize random bytes, hash has taken the whole content under passphrase.
void WriteRecord(unsigned char* header, const unsigned char* random, const char* passphrase,
                 size_t length, uint64_t contentLength, const ContentHash& hash);

// What the stored header block carries; the copies that check go to *record.
RecordState ReadRecord(const unsigned char* header, HeaderRecord* record);

// How passphrase (length 1 to 127 bytes) fits the copies that check; the same characters repeated
// scramble every byte alike and fit as well. Some only where the copies disagree.
enum class Fit { Every, None, Some };
Fit PassphraseFits(const HeaderRecord& record, const char* passphrase, size_t length);

// Ok, or why the record refuses passphrase: a record that was written but cannot be read, or
// copies that disagree, mean a damaged file (Damaged); a valid one that the passphrase fits
// nowhere, a wrong passphrase (HeaderMismatch).
JobStatus CheckRecord(RecordState state, const HeaderRecord& record, const char* passphrase,
                      size_t length);

// Ok, or why the stored header (unscrambled under passphrase, its record as read) refuses
// passphrase, as CheckRecord says, and HeaderMismatch where the signature does not match and no
// record that checks confirms passphrase. *repaired tells, for Ok, that the header was damaged:
// its record corrected, or its signature.
JobStatus CheckHeader(const unsigned char* header, const char* signature, RecordState state,
                      const HeaderRecord& record, const char* passphrase, size_t length,
                      bool* repaired);

// True when every copy that checks records content of this length that hash has taken.
bool ContentFits(const HeaderRecord& record, uint64_t contentLength, const ContentHash& hash);

// True when some passphrase character that the content's draws use is never used by the 26
// draws the signature check sees, for passphrases of this length (1 to 127 bytes).
bool SignatureMissesContentCharacters(size_t length);

}  // namespace karvel
