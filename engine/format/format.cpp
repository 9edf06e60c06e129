/*
 * Builds the stored header block: zeros, then the signature with its terminator, all scrambled
 * under the header seed, and then the record, which itself stays unscrambled.
 */
#include "engine/format/format.h"

#include <cstring>

#include "engine/format/header_record.h"
#include "engine/format/scrambler.h"

namespace karvel {

void MakeHeader(unsigned char* header, const char* signature, const Passphrase& passphrase,
                const unsigned char* random, uint64_t contentLength,
                const ContentHash& contentHash) {
  std::memset(header, 0, kHeaderSize);
  std::memcpy(header, signature, kSignatureCheckSize);
  Scrambler(passphrase, kHeaderSeed).Apply(header, kHeaderSize);
  // This must follow the scrambling, since JudgeHeader reads the record from the stored bytes
  // before it unscrambles them.
  WriteRecord(header, random, passphrase, contentLength, contentHash);
}

}  // namespace karvel
