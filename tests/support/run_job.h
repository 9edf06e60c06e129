// One job filled and run the way the window does it, for tests that need
// nothing else of the job, and the answers of each reader of a header.
#pragma once

#include <string>

#include "engine/encoding_job.h"
#include "tests/support/job_operation.h"

namespace karvel {

// Fills a new job, failing the test unless every setter takes its text, and runs operation on it.
JobStatus RunJob(JobCall operation, const std::string& passphrase, const std::string& target,
                 const std::string& output, FileServices& files = SystemFileServices());

// What a reader of a file's header answered: its status, and what its outcome says of the header.
struct HeaderAnswer {
  JobStatus status;
  bool recordFound;
  bool headerRepaired;
};

// Probe of target under passphrase.
HeaderAnswer ProbeAnswer(const std::string& passphrase, const std::string& target);
// Decode of target into output (in place when empty).
HeaderAnswer DecodeAnswer(const std::string& passphrase, const std::string& target,
                          const std::string& output);
// The stream's decode of the file at target into nowhere, as verify runs it: nothing written.
HeaderAnswer StreamDecodeAnswer(const std::string& passphrase, const std::string& target);

}  // namespace karvel
