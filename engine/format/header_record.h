// The record that this writer keeps in the header block's free bytes: a check of the whole
// passphrase and of the whole content, so that a slip of one character, or a cut or damaged file,
// is refused instead of decoded into garbage. Readers that do not know the record never look at
// these bytes. Its three versions byte for byte, the order they are tried in and the verdict on a
// header: FORMAT.md beside this file; each part's offset and seed: header_record.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format/format.h"
#include "engine/format/passphrase.h"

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
// version keys it: version 1 not at all, later ones by the passphrase.
class ContentHash {
 public:
  ContentHash(uint8_t version, const Passphrase& passphrase);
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
void WriteRecord(unsigned char* header, const unsigned char* random, const Passphrase& passphrase,
                 uint64_t contentLength, const ContentHash& hash);

// What the stored header block carries; the copies that check go to *record.
RecordState ReadRecord(const unsigned char* header, HeaderRecord* record);

// What a header block says of a passphrase, and what a transform needs of it.
enum class Verdict {
  Opens,            // the passphrase opens it: a record confirms it, or a file without one matches
  OtherPassphrase,  // a record that checks was written under another passphrase
  NotEncoded,       // no signature matches, no record confirms it: a plain file, or one encoded
                    // without a record under another passphrase
  Damaged,  // a record was written but cannot be read, or its copies disagree or fit only some
  Cut,      // a block that would open, shorter than a header block: the file was cut
};

struct HeaderVerdict {
  Verdict verdict;
  HeaderRecord record;  // the copies that check, whatever the verdict; version 0 when none does
  bool repaired;  // for Opens: its record was corrected, or its signature damaged, and the record
                  // confirms the passphrase
};

// Judges the header block as read from the start of a file (bytesRead bytes of it, at most
// kHeaderSize, stored as written) under passphrase and signature.
HeaderVerdict JudgeHeader(const unsigned char* stored, size_t bytesRead, const char* signature,
                          const Passphrase& passphrase);

// True when every copy that checks records content of this length that hash has taken.
bool ContentFits(const HeaderRecord& record, uint64_t contentLength, const ContentHash& hash);

// True when some passphrase character that the content's draws use is never used by the 26
// draws the signature check sees, for passphrases of this length (1 to 127 bytes).
bool SignatureMissesContentCharacters(size_t length);

}  // namespace karvel
