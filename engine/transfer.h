// What the transforms between files and between streams share: the buffer a
// chunk passes through, the header's random bytes, whole writes and the
// progress they report.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/format/header_record.h"
#include "engine/format/passphrase.h"
#include "engine/format/wipe.h"
#include "engine/job_progress.h"
#include "engine/job_status.h"
#include "engine/system/file_services.h"

namespace karvel {

// A chunk, and room before it for bytes that a write carries over from the chunk before.
struct WorkBuffer {
  ~WorkBuffer() { Wipe(bytes, sizeof bytes); }
  unsigned char bytes[kHeaderSize + kChunkSize];
};

struct HeaderBuffer {
  ~HeaderBuffer() { Wipe(bytes, sizeof bytes); }
  unsigned char bytes[kHeaderSize];
};

// What the header's free bytes are made of; drawn before the long work, which it must not fail.
struct HeaderRandom {
  ~HeaderRandom() { Wipe(bytes, sizeof bytes); }
  unsigned char bytes[kHeaderRandomSize];
};

// Reads the header block from where file stands and judges it under passphrase and signature; false
// when the read failed. *bytesRead falls short of kHeaderSize at the file's end, or where the
// system gave less.
inline bool ReadVerdict(FileServices& files, FileHandle file, const char* signature,
                        const Passphrase& passphrase, size_t* bytesRead, HeaderVerdict* verdict) {
  HeaderBuffer header;
  if (!files.Read(file, header.bytes, kHeaderSize, bytesRead)) return false;
  *verdict = JudgeHeader(header.bytes, *bytesRead, signature, passphrase);
  return true;
}

// Ok, or why passphrase cannot be used.
inline JobStatus PassphraseStatus(const Passphrase& passphrase) {
  switch (passphrase.Fault()) {
    case PassphraseFault::None:
      return JobStatus::Ok;
    case PassphraseFault::Empty:
      return JobStatus::NoPassphrase;
    case PassphraseFault::TooLong:
      break;
  }
  return JobStatus::PassphraseTooLong;
}

// What a decode returns for the verdict on its input's header.
inline JobStatus DecodeStatus(Verdict verdict) {
  switch (verdict) {
    case Verdict::Opens:
      return JobStatus::Ok;
    case Verdict::OtherPassphrase:
    case Verdict::NotEncoded:
      return JobStatus::HeaderMismatch;
    case Verdict::Damaged:
    case Verdict::Cut:
      break;
  }
  return JobStatus::Damaged;
}

// The system keeps written bytes in memory until a flush or a timer, so the flush at the end of a
// transform would find all of them still to write, with the transform idle meanwhile. A result is
// sent on to the disk a stretch at a time instead, as soon as each is written.
constexpr uint64_t kWriteBackStretch = 8 << 20;

// Sends on to the disk the stretches of a result that a write from before to after completed.
inline void StartWriteBackOfStretches(FileServices& files, FileHandle file, uint64_t before,
                                      uint64_t after) {
  const uint64_t from = before / kWriteBackStretch * kWriteBackStretch;
  const uint64_t to = after / kWriteBackStretch * kWriteBackStretch;
  if (to > from) files.StartWriteBack(file, from, to - from);
}

// The length of text, or limit when no terminator lies within the first limit bytes.
inline size_t BoundedLength(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

inline bool WriteAll(FileServices& files, FileHandle file, const unsigned char* bytes,
                     size_t size) {
  size_t written = 0;
  return files.Write(file, bytes, size, &written) && written == size;
}

inline bool CancelRequested(const JobProgress* progress) {
  return progress != nullptr && progress->cancelRequested.load(std::memory_order_relaxed);
}

inline void CountDone(JobProgress* progress, uint64_t bytes) {
  if (progress != nullptr) progress->bytesDone.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace karvel
