// The record that a file written by this version carries in the free bytes
// of its header block, after the signature's terminator. The signature sees
// only the passphrase characters its 26 draws select and nothing of the
// content; the record adds a check of the whole passphrase and of the whole
// content, so that a slip of one character or a cut or damaged file is
// refused instead of decoded into garbage. Readers that do not know the
// record never look at these bytes.
//
// The record stands in the file as it is, not scrambled: the header's later
// draws use passphrase characters that the signature does not check, so a
// passphrase with a slip there would read a scrambled record as noise and
// the file as one without a record. The writer puts into the plain block
// whatever scrambles to the record, which the format leaves to it.
//
// A record that checks and that the passphrase fits also stands for the
// signature: where damaged signature bytes no longer unscramble to the text,
// the passphrase is still the one the file was encoded under, and the
// content's check decides whether the file is whole.
//
// Version 3, written now, holds one copy of the record and guards the whole
// of the free bytes with a Reed-Solomon code (engine/reed_solomon.h): bytes
// 26 to 95 are its message, 96 to 127 its parity. Any change of up to 16
// bytes anywhere in 26 to 127, in one run or scattered, is corrected and the
// record read as written; the file then decodes and says that its header was
// damaged. The copy is sealed with a mask drawn from its salt, which leaves
// no predictable byte in the block: the scrambling would show the
// passphrase's characters through any known one, and the parity is drawn
// from those bytes alone. Without the record, a damaged file would read as
// one from an older writer and decode unchecked, so a record beyond
// correction must stay recognisable: three tags (a hash of random bytes
// beside it, each standing alone) say so, and a file with a tag that checks
// but no record that does is damaged. A code that lands on a wrong codeword
// yields a record whose check fails. Damage beyond correction must reach all
// three tags or their bytes, and the content, before a file decodes
// unchecked: one damaged run only when it covers bytes 38 to 83, while 17
// or more changes scattered over the free bytes reach all three three times
// in four. Random bytes from another writer pass a tag once in 2^38.
//
// Header block as stored in the file, version 3, offset and size:
//   0   26  the signature text and its terminator, scrambled
//   26   8  salt, random
//   34   5  tag of the salt
//   39  32  sealed with a mask drawn from the salt:
//              passphrase check, content length, content check, record check
//   71   7  random
//   78   5  tag of bytes 71 to 77
//   83   8  random
//   91   5  tag of bytes 83 to 90
//   96  32  parity of bytes 26 to 95
// The passphrase check hashes the salt and the passphrase: a check against
// slips, not against an attacker, since with the salt beside it trying
// passphrases is fast. The content check hashes the salt and the content's
// hash keyed by the passphrase, so that it confirms no guess at the content
// without the passphrase. The content length is the file's size less the
// header in every whole file and is sealed by the salt's mask alone. The
// record check covers the salt and the three values, keyed apart from
// version 2's, so that neither version's record reads as the other's.
//
// Version 2, still read, holds two copies as version 3 holds its one, each
// complete and checked on its own, at the two ends of the free bytes, and
// its tags at 34, 78 and 115; a file with a tag that checks but no copy that
// does is damaged. Two copies that check but disagree come from no writer:
// such a file is damaged too.
//   26   8  copy A: salt        34   5  copy A: tag of its salt
//   39  32  copy A: sealed      71   7  random
//   78   5  tag of 71 to 77     83  32  copy B: sealed
//   115  5  copy B: tag         120  8  copy B: salt
//
// Version 1, still read: bytes 26 to 41 a salt, 42 to 78 sealed with a mask
// drawn from it: the marker "krec", the version, the passphrase check, the
// content length, an unkeyed hash of the content and the record check; a
// version 1 record that does not check counts as none, as it always did.
// Numbers are little-endian; every hash is XXH3, 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format.h"
#include "engine/passphrase.h"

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
