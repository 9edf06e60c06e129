// The header block that starts every encoded file: its constants and its bytes, made here and
// read and written by the jobs (engine/transfer.h). The encoded file byte for byte: FORMAT.md
// beside this file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace karvel {

constexpr size_t kHeaderSize = 128;  // scrambled header block at the start of every encoded file
constexpr char kSignatureText[] = "Pelmot ver 1.00 - tovik -";
constexpr size_t kSignatureLength =
    sizeof kSignatureText - 1;  // 25; the check covers it and its terminator
constexpr size_t kSignatureCheckSize = kSignatureLength + 1;  // 26, the terminator included
constexpr size_t kSignatureFieldSize = 128;
constexpr size_t kPassphraseFieldSize = 128;
constexpr size_t kMaxPassphraseLength = kPassphraseFieldSize - 1;  // 127 bytes
constexpr int32_t kHeaderSeed = 7;                                 // seeds the header block
constexpr int32_t kBodySeed = 13;                                  // seeds the file content

class ContentHash;
class Passphrase;

// Fills header (kHeaderSize bytes) with the header block as stored: signature, scrambled under
// passphrase, and a record of the content's length and hash made from random (kHeaderRandomSize
// bytes).
void MakeHeader(unsigned char* header, const char* signature, const Passphrase& passphrase,
                const unsigned char* random, uint64_t contentLength,
                const ContentHash& contentHash);

}  // namespace karvel
