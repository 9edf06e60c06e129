/*
 * Runs an EncodingJob, or the stream decoder, the way the window would, and reports what each
 * answered about a file's header. Setters are checked with EXPECT, so a refused text is recorded
 * as a test failure yet the job still runs.
 */
#include "tests/support/run_job.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/stream_transform.h"
#include "tests/support/test_files.h"

namespace karvel {

JobStatus RunJob(JobCall operation, const std::string& passphrase, const std::string& target,
                 const std::string& output, FileServices& files) {
  EncodingJob job;
  EXPECT_EQ(job.SetPassphrase(passphrase.c_str()), JobStatus::Ok);
  EXPECT_EQ(job.SetTargetPath(target.c_str()), JobStatus::Ok);
  EXPECT_EQ(job.SetOutputPath(output.c_str()), JobStatus::Ok);
  return operation(job, files);
}

HeaderAnswer ProbeAnswer(const std::string& passphrase, const std::string& target) {
  EncodingJob job;
  EXPECT_EQ(job.SetPassphrase(passphrase.c_str()), JobStatus::Ok);
  EXPECT_EQ(job.SetTargetPath(target.c_str()), JobStatus::Ok);
  const JobStatus status = job.Probe();
  // The flags are read from the job after the call, so they describe this run.
  return {status, job.outcome.recordFound, job.outcome.headerRepaired};
}

HeaderAnswer DecodeAnswer(const std::string& passphrase, const std::string& target,
                          const std::string& output) {
  EncodingJob job;
  EXPECT_EQ(job.SetPassphrase(passphrase.c_str()), JobStatus::Ok);
  EXPECT_EQ(job.SetTargetPath(target.c_str()), JobStatus::Ok);
  EXPECT_EQ(job.SetOutputPath(output.c_str()), JobStatus::Ok);
  const JobStatus status = job.Decode();
  return {status, job.outcome.recordFound, job.outcome.headerRepaired};
}

HeaderAnswer StreamDecodeAnswer(const std::string& passphrase, const std::string& target) {
  FileServices& files = SystemFileServices();
  const FileHandle input = files.OpenForReading(Prepared(target));
  EXPECT_NE(input, kNoFile);
  auto outcome = std::make_unique<JobOutcome>();  // two path fields of 96 KiB each
  // No output file is given, so decoding writes nothing and only the status and outcome remain.
  const JobStatus status =
      DecodeStream(files, input, kNoFile, passphrase.c_str(), nullptr, outcome.get());
  // The input was opened here, so it is closed here whatever the status.
  files.Close(input);
  return {status, outcome->recordFound, outcome->headerRepaired};
}

}  // namespace karvel
