/*
 * Exercises the upscale code from the outside in: the pure address functions, ProcessUpscale
 * against a fake HTTP service, the background Upscaler with its events and database rows, and the
 * server probe. One fixture holds a temporary home, the fake service and an image manager; a
 * second builds on it with a database, a shared configuration and an event log filled by the job's
 * callback under a mutex. Faults are scripted on URL paths that contain the job id, and the
 * service numbers its jobs in order of submission. The order and number of submissions within such
 * a test therefore matter: an extra job shifts every later id.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "config/image_folder.h"
#include "database/database.h"
#include "fake_ollama.h"
#include "fake_png.h"
#include "fake_upscale.h"
#include "imaging/test_support.h"
#include "support/temp_home.h"
#include "upscale/check.h"
#include "upscale/process.h"
#include "upscale/upscaler.h"

namespace brishka::upscale {
namespace {

using namespace std::chrono_literals;
using fakes::Fault;
using fakes::FaultKind;
using nlohmann::json;
namespace fs = std::filesystem;

// Limits short enough for a test run but well above what a local service needs, so a case that
// wants a timeout lowers just the one it is about. download_cap keeps its default of 512 MiB.
Timing Fast() {
  Timing t;
  t.poll = 20ms;
  t.status = 2s;
  t.submit = 5s;
  t.download = 5s;
  t.max_job = 10s;
  return t;
}

// Returns what the command writes to standard output, read in pieces of up to 4095 characters; the
// exit status is dropped. If popen fails, p is null, the loop does not run and the result is
// empty. A caller who wants error text too must add 2>&1 to the command.
std::string Shell(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  std::array<char, 4096> buf;
  while (p && std::fgets(buf.data(), buf.size(), p.get())) out += buf.data();
  return out;
}

TEST(UpscaleAddress, ServiceAndDownloadAddressForms) {
  EXPECT_EQ(APIAddress("http://h:8089"), "http://h:8089/api/v1");
  EXPECT_EQ(APIAddress("http://h:8089/"), "http://h:8089/api/v1");
  EXPECT_EQ(APIAddress("http://h:8089/api/v1"), "http://h:8089/api/v1");
  EXPECT_EQ(RootAddress("http://h:8089/api/v1"), "http://h:8089");
  EXPECT_EQ(RootAddress("http://h:8089/x/api/v1/"), "http://h:8089/x");
  const std::string api = "http://h:8089/api/v1";
  // A leading slash alone does not make an address relative to the root: "/results/j1.png" still
  // lands below the API address, and only "/api/v1..." is joined to the root. The empty address is
  // the one case that uses the job id passed in.
  struct Case {
    std::string url, want;
  } cases[] = {
      {"/api/v1/download/j1", "http://h:8089/api/v1/download/j1"},
      {"", "http://h:8089/api/v1/download/j1"},
      {"http://other:1/x", "http://other:1/x"},
      {"https://other/x", "https://other/x"},
      {"download/j1", "http://h:8089/api/v1/download/j1"},
      {"/results/j1.png", "http://h:8089/api/v1/results/j1.png"},
  };
  for (const auto& c : cases) {
    auto got = DownloadAddress(c.url, "j1", api);
    ASSERT_TRUE(got) << c.url;
    EXPECT_EQ(*got, c.want) << c.url;
  }
  // "gopher:x" has no "//" and "FILE:" is in capitals, so a check that merely searched for "://"
  // or compared lower-case names would let one of them pass as a relative path.
  for (const char* bad : {"file:///etc/passwd", "ftp://h/x", "gopher:x", "FILE:/etc/shadow"}) {
    auto got = DownloadAddress(bad, "j1", api);
    ASSERT_FALSE(got) << bad;
    EXPECT_NE(got.error().Text().find("refusing download address with scheme"), std::string::npos);
  }
}

// Member order matters here: folder's initializer reads home, so home must be declared first. The
// image manager is made in SetUp from ctx and folder, and being declared after them it is
// destroyed before them.
class ProcessTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fakes::FakeUpscale service;
  core::Context ctx = core::Context::WithCancel(core::Context::Background());
  std::shared_ptr<config::ImageFolder> folder =
      std::make_shared<config::ImageFolder>((home.path() / "images").string());
  std::unique_ptr<imaging::Manager> images;
  std::string input;

  fs::path ImageDir() const { return folder->Path(); }

  // Files in the image folder. A size folder may be made before the picture is known to
  // be bad (its write starts while it is decoded), so only files count as something left.
  std::vector<fs::path> FilesLeft() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code forms of the iterator do not throw for file system errors, so a folder that
    // was not created yet simply gives an empty list.
    for (fs::recursive_directory_iterator it(ImageDir(), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) files.push_back(it->path());
    return files;
  }

  // The source is 32 x 24 pixels, which at the scale of 4 in MakeJob gives the 128 x 96 result
  // that the tests look for.
  void SetUp() override {
    images = std::make_unique<imaging::Manager>(ctx, folder);
    service.SetStepDelay(5ms);
    input = (home.path() / "source.png").string();
    std::ofstream(input, std::ios::binary) << fakes::PhotoLikePng(32, 24, "a lighthouse", 7);
  }
  void TearDown() override { ctx.Cancel(); }
  // The values are matched to Job's members by position, so a member added or moved in that struct
  // has to be followed here.
  Job MakeJob(std::string url) {
    return Job{
        input, 4, std::move(url), "realesrgan-x4plus", "png", "a lighthouse", {"sea", "night"},
        false};
  }
  // Runs one job on the calling thread and returns when it is over. The callback appends to
  // statuses without a lock, so the tests read the list only after this call has returned.
  Result<imaging::SavedImage> Process(const std::string& url,
                                      std::vector<std::string>* statuses = nullptr,
                                      Timing timing = Fast()) {
    return ProcessUpscale(
        ctx, *images, MakeJob(url),
        [statuses](int, const std::string& s) {
          if (statuses) statuses->push_back(s);
        },
        timing);
  }
};

TEST_F(ProcessTest, EveryServiceAddressFormSubmitsToTheSameEndpointAndSavesTheResult) {
  for (const std::string& url : {service.URL(), service.URL() + "/", service.URL() + "/api/v1"}) {
    // Without this the submissions of the earlier address forms would be counted too, and the
    // check for exactly one would fail from the second round on.
    service.ClearRequests();
    std::vector<std::string> statuses;
    auto saved = Process(url, &statuses);
    ASSERT_TRUE(saved) << url << ": " << saved.error().Text();
    EXPECT_EQ(saved->path.substr(0, saved->path.find('/')), "128x96");
    ASSERT_EQ(service.RequestsTo("/api/v1/upscale").size(), 1u) << url;
    const auto submits = service.RequestsTo("/api/v1/upscale");
    const auto& form = submits[0].form;
    // Together with the checks by name below, a count of three proves that each field was sent
    // exactly once: a duplicate would be folded in the map and leave another name empty.
    ASSERT_EQ(form.size(), 3u);
    std::map<std::string, fakes::RecordedRequest::FormField> fields;
    for (const auto& f : form) fields[f.name] = f;
    EXPECT_EQ(fields["image"].filename, "source.png");
    EXPECT_EQ(fields["image"].content_type, "application/octet-stream");
    EXPECT_EQ(fakes::PngSize(fields["image"].content), std::make_pair(32, 24));
    EXPECT_EQ(fields["scale"].content, "4");
    EXPECT_EQ(fields["model_name"].content, "realesrgan-x4plus");
    // The number of polled statuses depends on timing, so only the ends are fixed: "submitting"
    // comes first and the last three are counted from the back. That makes four the smallest
    // possible list.
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses.front(), "submitting");
    EXPECT_EQ(statuses[statuses.size() - 3], "completed");
    EXPECT_EQ(statuses[statuses.size() - 2], "downloading");
    EXPECT_EQ(statuses.back(), "saving");
    EXPECT_TRUE(fs::exists(ImageDir() / saved->path));
  }
}

TEST_F(ProcessTest, DownloadAddressFormsAndAResultThatCanBeFetchedOnce) {
  // With this the service forgets a result once it is fetched, so the client has to get everything
  // in a single request; a trial request before the real one would lose the file.
  service.SetDeleteAfterDownload(true);
  for (const char* form : {"root", "relative", "absolute", "empty"}) {
    service.SetDownloadURL(form);
    service.ClearRequests();
    auto saved = Process(service.URL() + "/api/v1");
    ASSERT_TRUE(saved) << form << ": " << saved.error().Text();
    std::size_t downloads = 0;
    for (const auto& r : service.Requests()) downloads += r.path.starts_with("/api/v1/download/");
    EXPECT_EQ(downloads, 1u) << form;
  }
}

// Each fault has times = 1, so it replaces a single answer and the next submission meets the
// service's normal behaviour again.
TEST_F(ProcessTest, SubmissionAnswers) {
  service.SetSubmitStatus(200);
  EXPECT_TRUE(Process(service.URL()));

  service.AddFault("/api/v1/upscale",
                   Fault{.kind = FaultKind::kStatus,
                         .status = 200,
                         .body = R"({"success":false,"error":"model not loaded"})",
                         .times = 1});
  auto rejected = Process(service.URL());
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().Text(), "upscale service rejected job: model not loaded");

  // An accepted status and "success":true are not enough: without a job id there is nothing to
  // poll, so this counts as a rejection. The body carries no error text, hence nothing follows the
  // colon.
  service.AddFault("/api/v1/upscale", Fault{.kind = FaultKind::kStatus,
                                            .status = 202,
                                            .body = R"({"success":true,"job_id":""})",
                                            .times = 1});
  EXPECT_EQ(Process(service.URL()).error().Text(), "upscale service rejected job: ");

  // For a status that is not accepted, the message quotes the raw body whole instead of picking
  // out its "error" value.
  service.AddFault("/api/v1/upscale",
                   Fault{.kind = FaultKind::kStatus,
                         .status = 400,
                         .body = R"({"success":false,"error":"no image provided"})",
                         .times = 1});
  EXPECT_EQ(
      Process(service.URL()).error().Text(),
      R"(upscale submission failed with status 400: {"success":false,"error":"no image provided"})");

  service.AddFault("/api/v1/upscale", Fault{.kind = FaultKind::kGarbage, .times = 1});
  EXPECT_TRUE(
      Process(service.URL()).error().Text().starts_with("failed to decode submission response: "));

  // A service address of another scheme is refused before anything is sent.
  const auto before = service.Requests().size();
  EXPECT_EQ(Process("file:///etc").error().Text(),
            R"(failed to create request: unsupported protocol scheme "file")");
  EXPECT_EQ(service.Requests().size(), before);

  // Has to stay the last case, as every submission needs the input file.
  fs::remove(input);
  EXPECT_TRUE(Process(service.URL()).error().Text().starts_with("input file not found: "));
}

TEST_F(ProcessTest, JobOutcomesReportedByTheService) {
  auto job = MakeJob(service.URL());
  // The complaint comes back as a job failure from the service, so the client passes the scale on
  // without judging it. The null progress function in the next call also covers the rule that it
  // may be empty.
  job.scale = 7;
  auto failed = ProcessUpscale(ctx, *images, job, nullptr, Fast());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "upscale job failed: unsupported scale 7");

  service.SetCancelJobs(true);
  auto cancelled = Process(service.URL());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Text(), "upscale job was cancelled by the service");
  service.SetCancelJobs(false);

  // Garbage and unknown statuses are skipped; polling goes on to the result.
  service.AddFault("/api/v1/status/job-0003", Fault{.kind = FaultKind::kGarbage, .times = 2});
  // The two jobs above took the ids 0001 and 0002, so the next one is job-0003. Once these three
  // answers are used up, the service's real statuses come through. The unknown "warming" does not
  // end the job but is still handed to the progress callback.
  service.AddFault("/api/v1/status/job-0003",
                   Fault{.kind = FaultKind::kStatus,
                         .status = 200,
                         .body = R"({"job_id":"job-0003","status":"warming","progress":3})",
                         .times = 1});
  std::vector<std::string> statuses;
  auto saved = Process(service.URL(), &statuses);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "warming"), statuses.end());
}

TEST_F(ProcessTest, HostileServicesEndTheJobWithAClearError) {
  struct Case {
    const char* name;
    std::function<void(const std::string& job)> script;  // gets the id the job will have
    // Changes a fresh copy of Fast() for this case alone.
    std::function<void(Timing&)> limits;
    std::string want;  // the whole text, or its start when it ends in ": "
  };
  // Builds a script that puts the fault on the path of the coming job. The path and fault are
  // captured by value because the returned function runs long after this call has ended.
  const auto fault = [&](std::string path, Fault f) {
    return [this, path, f](const std::string& job) { service.AddFault(path + job, f); };
  };
  const auto keep = [](Timing&) {};
  // The limits are chosen so that just one can be hit. A body of 1 MiB (1 << 20) meets a cap of 64
  // KiB (64 << 10). The drip sends something every 200 ms, so it would outlast a limit on idle
  // time; the 600 ms cover the whole download. Garbage statuses are skipped by polling, so only
  // max_job ends that job. The texts also tell a download that got no answer ("request failed")
  // from one that broke off while being read.
  const Case cases[] = {
      {"download address of another scheme",
       [&](const std::string&) { service.SetDownloadURL("file:///etc/passwd"); }, keep,
       R"(failed to create download request: refusing download address with scheme "file")"},
      {"download over the cap",
       fault("/api/v1/download/", {.kind = FaultKind::kHuge, .size = 1 << 20}),
       [](Timing& t) { t.download_cap = 64 << 10; }, "failed to read downloaded data: "},
      {"download that never ends",
       fault("/api/v1/download/", {.kind = FaultKind::kSlowDrip, .delay = 200ms, .size = 1}),
       [](Timing& t) { t.download = 600ms; }, "failed to read downloaded data: "},
      {"download that never answers", fault("/api/v1/download/", {.kind = FaultKind::kHang}),
       [](Timing& t) { t.download = 300ms; }, "download request failed: "},
      {"result already gone",
       fault("/api/v1/download/",
             {.kind = FaultKind::kStatus, .status = 404, .body = R"({"error":"job not found"})"}),
       keep, "download failed with status 404"},
      {"garbage status forever", fault("/api/v1/status/", {.kind = FaultKind::kGarbage}),
       [](Timing& t) { t.max_job = 300ms; }, "upscale job did not finish within 300 milliseconds"},
      {"job that never finishes", [&](const std::string&) { service.SetStepDelay(1h); },
       [](Timing& t) { t.max_job = 300ms; }, "upscale job did not finish within 300 milliseconds"},
      // Last: a refused submission makes no job, so the ids above would shift.
      {"huge submission reply",
       [&](const std::string&) {
         service.AddFault("/api/v1/upscale",
                          Fault{.kind = FaultKind::kHuge, .size = 4u << 20, .times = 1});
       },
       keep, "failed to decode submission response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undo what the previous case scripted, including requests it left hanging, so that each case
    // starts from a normal service.
    service.ClearFaults();
    service.ReleaseHangs();
    service.SetDownloadURL("root");
    service.SetStepDelay(5ms);
    // Predicts the id the service will give: submissions recorded so far plus one, padded to four
    // digits, so after two submissions it is "job-0003". This holds only while each recorded
    // submission has made a job and the request list is not cleared in between.
    c.script(fmt::format("job-{:04d}", service.RequestsTo("/api/v1/upscale").size() + 1));
    Timing timing = Fast();
    c.limits(timing);
    auto r = Process(service.URL(), nullptr, timing);
    ASSERT_FALSE(r);
    if (c.want.ends_with(": "))
      EXPECT_TRUE(r.error().Text().starts_with(c.want)) << r.error().Text();
    else
      EXPECT_EQ(r.error().Text(), c.want);
  }
  service.ReleaseHangs();
  // Nothing written by any of them.
  EXPECT_THAT(FilesLeft(), ::testing::IsEmpty());
}

// Results that are empty, cut short, damaged or decompression bombs end the job with
// the reason, and leave neither an image nor the download behind.
TEST_F(ProcessTest, HostileResultsFailTheJobAndLeaveNothing) {
  const std::string png = fakes::PhotoLikePng(64, 48, "a lighthouse", 7);
  // A PNG ends with the 12-byte IEND chunk, preceded by the 4-byte CRC of the chunk before it. The
  // 20th byte from the end thus lies in that chunk's data, and changing it makes the stored CRC
  // wrong while the file keeps its length and structure.
  std::string bad_crc = png;
  bad_crc[bad_crc.size() - 20] ^= 0x55;
  // The PNG and JPEG bombs only announce their size: 65535 x 65535 is about 4.29 billion pixels
  // against a limit of 268435456 (16384 x 16384). The refusal has to come from the header, before
  // memory for the pixels is requested. WebP is turned down with a text about its dimensions
  // instead.
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"empty", "", "failed to save upscaled image: failed to save image file: the image data is empty"},
      {"cut short", png.substr(0, png.size() / 2), "failed to save upscaled image: failed to decode image: "},
      {"broken crc", bad_crc, "failed to save upscaled image: failed to decode image: "},
      {"png bomb", imaging::testing::PngAnnouncing(65535, 65535),
       "failed to save upscaled image: failed to decode image: image of 65535 x 65535 pixels exceeds the limit of "
       "268435456 pixels"},
      {"jpeg bomb", imaging::testing::JpegAnnouncing(65500, 65500),
       "failed to save upscaled image: failed to decode image: image of 65500 x 65500 pixels exceeds the limit of "
       "268435456 pixels"},
      {"webp bomb", imaging::testing::WebPAnnouncing(65535, 65535),
       "failed to save upscaled image: failed to decode image: webp: bad image dimensions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.ClearFaults();
    // Bad results are found only after the download, so every round does make a job and the count
    // stays in step with the ids.
    const std::string job = fmt::format("job-{:04d}", service.RequestsTo("/api/v1/upscale").size() + 1);
    service.AddFault("/api/v1/download/" + job,
                     Fault{.kind = FaultKind::kStatus, .status = 200, .body = c.body, .content_type = "image/png"});
    auto r = Process(service.URL());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with(c.want)) << r.error().Text();
  }
  EXPECT_THAT(FilesLeft(), ::testing::IsEmpty());
}

// With steps of an hour, the job could otherwise end only at the 10 second max_job, and that is a
// different error. IsCanceled therefore shows that the cancellation itself woke the waiting job.
TEST_F(ProcessTest, EndingTheApplicationEndsTheJob) {
  service.SetStepDelay(1h);
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  auto r = Process(service.URL());
  // Joined before the assertions, because a failed ASSERT returns at once and destroying a thread
  // that is still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsCanceled(r.error())) << r.error().Text();
}

// The background job with its events and database row.
class UpscalerTest : public ProcessTest {
 protected:
  std::shared_ptr<database::Database> db;
  std::shared_ptr<config::Shared> cfg;
  // Guards events, which the job's thread fills and the test reads. Both belong to the fixture, so
  // they outlive the Upscaler that each test holds as a local variable and whose callback points
  // back here.
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  std::condition_variable cv;

  void SetUp() override {
    ProcessTest::SetUp();
    ::testing::internal::CaptureStdout();
    auto opened = database::Database::Open({.file = home.path() / "t.db"});
    ::testing::internal::GetCapturedStdout();
    // Checked only after the capture of standard output has ended, since a failure message printed
    // during it would be swallowed.
    ASSERT_TRUE(opened) << opened.error().Text();
    db = std::move(*opened);
    config::Config c;
    c.EnableUpscale = true;
    c.UpscaleURL = service.URL() + "/api/v1";
    cfg = std::make_shared<config::Shared>(c);
  }
  std::unique_ptr<Upscaler> Make() {
    return std::make_unique<Upscaler>(
        cfg, db, *images,
        [this](const std::string& n, const json& d) {
          std::lock_guard lock(mu);
          events.emplace_back(n, d);
          cv.notify_all();
        },
        ctx, Fast());
  }
  // Waits for the final null update.
  bool WaitEnd() {
    // The condition is tested before the first wait, so an end that has already come is not
    // missed. The log is not emptied here: a null update left from an earlier job would satisfy it
    // at once, so clear events before starting another job.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] {
      return !events.empty() && events.back().first == "upscale:update" &&
             events.back().second.is_null();
    });
  }
  // Creates a history entry, an image file and the image row that ties them together, and returns
  // the row's id. The row says 1024 x 1024 while the file holds 32 x 32 pixels, which lets a test
  // see which of the two a recorded size was derived from.
  std::int64_t Source() {
    database::CreateHistoryParams h;
    h.Prompt = "a lighthouse at night";
    h.Model = "x/z-image-turbo";
    h.Width = 1024;
    h.Height = 1024;
    h.Tags = {"sea", "night"};
    auto hid = db->AddPromptToHistory(h);
    EXPECT_TRUE(hid);
    fs::create_directories(ImageDir() / "1024x1024");
    std::ofstream(ImageDir() / "1024x1024" / "src.png", std::ios::binary)
        << fakes::PhotoLikePng(32, 32, "src", 1);
    database::CreateImageParams p;
    p.HistoryID = *hid;
    p.Filename = "1024x1024/src.png";
    p.Width = 1024;
    p.Height = 1024;
    p.Model = "x/z-image-turbo";
    p.NumInferenceSteps = 8;
    p.Seed = 4242;
    p.GenerationPrompt = "cinematic, a lighthouse at night";
    auto id = db->CreateGeneratedImage(p);
    EXPECT_TRUE(id);
    return *id;
  }
};

TEST_F(UpscalerTest, UpscaleRecordsTheNewImageAndKeepsTheMetadata) {
  auto up = Make();
  const auto id = Source();
  // Slow enough that the first job is still running when the second is requested and when the
  // active job is queried.
  service.SetStepDelay(40ms);
  ASSERT_TRUE(up->UpscaleImage(id, 4));
  auto second = up->UpscaleImage(id, 4);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "an upscale job is already in progress");
  ASSERT_TRUE(up->GetActiveUpscaleJob());
  ASSERT_TRUE(WaitEnd());
  // Holds without further waiting only if the job is cleared before the final null update goes
  // out; a page that reacts to that update may start the next job right away.
  EXPECT_FALSE(up->GetActiveUpscaleJob());

  std::lock_guard lock(mu);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].second, json({{"image_id", id}, {"status", "starting"}, {"progress", 0}}));
  EXPECT_EQ(events[events.size() - 2].first, "upscale:complete");
  const json done = events[events.size() - 2].second;
  EXPECT_EQ(done["id"], id);
  // The job's course as the page sees it: each status in this order (polled ones may
  // repeat or be skipped by a fast service), progress as the service reported it.
  std::vector<std::string> course;
  std::vector<int> progress;
  int starts = 0;
  for (const auto& [n, d] : events) {
    if (n != "upscale:update" || d.is_null()) continue;
    EXPECT_EQ(d["image_id"], id);
    starts += d["status"] == "starting";
    if (course.empty() || course.back() != d["status"]) course.push_back(d["status"]);
    progress.push_back(d["progress"]);
  }
  // A quick service may have left this state before the first poll, so it is taken out of the
  // comparison. Repeats were already folded in the loop above.
  std::erase(course, "queued");
  EXPECT_EQ(course, (std::vector<std::string>{"starting", "submitting", "processing", "completed",
                                              "downloading", "saving"}));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << json(progress);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(starts, 1) << "the refused second upscale emitted nothing";

  auto rows = db->GetImagesForHistoryID(done["history_id"].get<std::int64_t>());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // The new image joins the source under the same history entry. The order of the two rows is not
  // assumed; the scale tells them apart.
  const auto& row = rows->at(0).UpscaleScale == 4 ? rows->at(0) : rows->at(1);
  EXPECT_EQ(row.Filename, done["path"].get<std::string>());
  // 1024 x 4, so the size comes from the source's row and not from the 32 x 32 file. Seed and
  // generation prompt are carried over as well, while the model becomes the upscaler's and the
  // steps are 20 instead of the source's 8.
  EXPECT_EQ(row.Width, 4096);
  EXPECT_EQ(row.Height, 4096);
  EXPECT_EQ(row.NumInferenceSteps, 20);
  EXPECT_EQ(row.UpscaleScale, 4);
  EXPECT_EQ(row.Seed, 4242);
  EXPECT_EQ(row.Model, "realesrgan-x4plus");
  EXPECT_EQ(row.GenerationPrompt, "cinematic, a lighthouse at night");

  const std::string file = (ImageDir() / row.Filename).string();
  // Needs exiftool on the machine. Its error output is merged in so that a failing check shows
  // why.
  const std::string xmp = Shell("exiftool -s -XMP:Description -XMP:Subject '" + file + "' 2>&1");
  EXPECT_NE(xmp.find("a lighthouse at night"), std::string::npos) << xmp;
  EXPECT_NE(xmp.find("sea, night"), std::string::npos) << xmp;
}

TEST_F(UpscalerTest, FailuresAreReportedByEventsFollowedByTheNullUpdate) {
  auto up = Make();
  const auto id = Source();
  struct Case {
    const char* name;
    std::function<void()> script;
    std::int64_t image;
    std::string error;  // empty: any text
  };
  // Replaces the shared configuration as a whole. The Upscaler made earlier sees the change, so
  // the limit is read anew for a job. A value of 0 does not end a job at once: the cancelled case
  // runs under it until the service answers.
  const auto setTimeout = [&](int seconds) {
    auto c = *cfg->Get();
    c.UpscaleTimeout = seconds;
    cfg->Set(c);
  };
  // An unknown image is not refused by UpscaleImage itself: the call succeeds and the failure
  // arrives as an event, like those that happen later in the job.
  const Case cases[] = {
      {"cancelled by the service", [&] { service.SetCancelJobs(true); }, id,
       "upscale job was cancelled by the service"},
      {"no such image", [] {}, 999, ""},
      {"longer than the configured limit",
       [&] {
         setTimeout(1);
         service.SetStepDelay(1h);
       },
       id, "upscale job did not finish within 1 second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.SetCancelJobs(false);
    service.SetStepDelay(5ms);
    setTimeout(0);
    c.script();
    {
      std::lock_guard lock(mu);
      // Otherwise WaitEnd would find the previous job's null update and return before this job has
      // done anything.
      events.clear();
    }
    ASSERT_TRUE(up->UpscaleImage(c.image, 4));  // the previous job has ended: a new one starts
    ASSERT_TRUE(WaitEnd());
    std::lock_guard lock(mu);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(
        events.front(),
        std::make_pair(std::string("upscale:update"),
                       json({{"image_id", c.image}, {"status", "starting"}, {"progress", 0}})));
    const auto& [name, data] = events[events.size() - 2];
    EXPECT_EQ(name, "upscale:error");
    EXPECT_EQ(data["id"], c.image);
    if (!c.error.empty()) {
      EXPECT_EQ(data["error"], c.error);
    }
    EXPECT_FALSE(data["error"].get<std::string>().empty());
    for (const auto& e : events) EXPECT_NE(e.first, "upscale:complete");
  }

  // Unlike the failures above, this refusal comes straight from the return value, since no job is
  // started.
  auto c = *cfg->Get();
  c.EnableUpscale = false;
  cfg->Set(c);
  EXPECT_EQ(up->UpscaleImage(id, 4).error().Text(), "upscale service is disabled");
}

TEST_F(UpscalerTest, EndingTheApplicationEndsARunningJob) {
  auto up = Make();
  const auto id = Source();
  service.SetStepDelay(1h);
  ASSERT_TRUE(up->UpscaleImage(id, 4));
  {
    std::unique_lock lock(mu);  // the service has answered a poll: the job waits for the next
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] {
      return std::any_of(events.begin(), events.end(), [](const auto& e) {
        return e.second.is_object() && e.second["status"] == "queued";
      });
    }));
  }
  // The lock must be released by now: the ending job still sends its error and null update through
  // the callback, which takes mu, so calling Stop while holding it would deadlock. Since the
  // thread has ended afterwards, both events can be checked without waiting.
  up->Stop();  // returns once the job's thread has ended
  EXPECT_FALSE(up->GetActiveUpscaleJob());
  {
    std::lock_guard lock(mu);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), std::make_pair(std::string("upscale:update"), json(nullptr)));
    EXPECT_EQ(events[events.size() - 2].first, "upscale:error");
  }
  EXPECT_EQ(up->UpscaleImage(id, 4).error().Text(), "the application is shutting down");
}

TEST(UpscaleCheck, ProbesTheServiceOllamaAndHealth) {
  testing::TempHome home;
  auto ctx = core::Context::Background();
  fakes::FakeUpscale service;
  // The address may carry blanks around it and a slash after "/api/v1"; both are removed before
  // the probe.
  EXPECT_EQ(CheckUpscaleServer(" " + service.URL() + "/api/v1/ ", ctx),
            json({{"status", "ok"},
                  {"models", {"realesrgan-x4plus", "realesrgan-x4plus-anime"}},
                  {"scales", {4}}}));

  // Health only: the model list answers 404.
  service.AddFault("/api/v1/models", Fault{.kind = FaultKind::kStatus, .status = 404});
  auto health = CheckUpscaleServer(service.URL(), ctx);
  EXPECT_EQ(health["status"], "ok");
  // With no list from the service, the answer falls back to the same two built-in names that
  // GetUpscaleCapabilities reports.
  EXPECT_EQ(health["models"], json({"realesrgan-x4plus", "realesrgan-x4plus-anime"}));

  fakes::FakeOllama ollama;
  // One model is marked by a capability, written with a capital letter, the other only by its
  // family; both must be found, and the plain completion model left out.
  fakes::FakeModel byCap{.name = "esrgan:latest", .capabilities = {"Upscaling"}};
  fakes::FakeModel byFamily{
      .name = "swinir:2x", .capabilities = {"completion"}, .family = "swin-upscaler"};
  ollama.SetModels({byCap, byFamily, {.name = "llama3:8b", .capabilities = {"completion"}}});
  auto o = CheckUpscaleServer(ollama.URL(), ctx);
  EXPECT_EQ(o["status"], "ok");
  EXPECT_EQ(o["models"], json({"esrgan:latest", "swinir:2x"}));
  EXPECT_EQ(ollama.RequestsTo("/api/v1/health").size(), 0u) << "a model was found; no fallback";

  // Without upscale models: the health route answers 404, which is an answer, so the
  // version route is not asked; only a health request that fails in transport falls
  // back to it.
  ollama.SetModels({{.name = "llama3:8b", .capabilities = {"completion"}}});
  EXPECT_EQ(CheckUpscaleServer(ollama.URL(), ctx),
            json({{"status", "error"}, {"error", "could not reach upscale service"}}));
  EXPECT_EQ(ollama.RequestsTo("/api/version").size(), 0u);
  // Dropping the connection is the transport failure that makes the version route count, and its
  // answer alone is enough for "ok" with the built-in models.
  ollama.AddFault("/api/v1/health", Fault{.kind = FaultKind::kDrop});
  auto version = CheckUpscaleServer(ollama.URL() + "/", ctx);
  EXPECT_EQ(version["status"], "ok");
  EXPECT_EQ(version["models"], json({"realesrgan-x4plus", "realesrgan-x4plus-anime"}));
  EXPECT_EQ(ollama.RequestsTo("/api/version").size(), 1u);

  auto local = CheckUpscaleServer("file:///etc", ctx);
  EXPECT_EQ(local["status"], "error");
  EXPECT_NE(local["error"].get<std::string>().find("unsupported protocol scheme"),
            std::string::npos)
      << local;

  // Port 1 on the loopback address normally has no listener, so the connection fails without
  // leaving the machine; the 500 ms bound the probe in case it does not fail at once.
  const std::string dead = "http://127.0.0.1:1";
  auto none = CheckUpscaleServer(dead, ctx, 500ms);
  EXPECT_EQ(none["status"], "error");
  EXPECT_NE(none["error"].get<std::string>().find("127.0.0.1:1"), std::string::npos) << none;

  EXPECT_EQ(json(GetUpscaleCapabilities()),
            json({{"available", true},
                  {"upscale_models", {"realesrgan-x4plus", "realesrgan-x4plus-anime"}},
                  {"supported_scales", {4}}}));
}

}  // namespace
}  // namespace brishka::upscale
