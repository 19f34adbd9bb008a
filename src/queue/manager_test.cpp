/*
 * Drives the queue from outside: jobs go in through AddJob or a saved file, Gate plays the
 * processor and holds a job until its prompt is released, and Recorder keeps the events that come
 * out. A test waits until the gate has seen enough starts, or until WaitFor sees a state, and then
 * checks GetQueue and the recorded payloads. To show that something does not happen, a test sleeps
 * briefly and looks again. The gate and the recorder must outlive the manager that calls them,
 * since its threads use them until it has stopped.
 */
#include "queue/manager.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <set>

#include "core/files.h"
#include "support/temp_home.h"

namespace brishka::queue {
namespace {

using namespace std::chrono_literals;

// Records events; waits for conditions instead of sleeping.
class Recorder {
 public:
  // The manager calls this while it holds its own lock, and from several threads. It may store the
  // event but must not call back into the manager.
  void Emit(const std::string& name, const nlohmann::json& data) {
    std::lock_guard lock(mu_);
    events_.emplace_back(name, data);
    cv_.notify_all();
  }
  // Copies in order of arrival, so back() is the latest payload of that name.
  std::vector<nlohmann::json> Payloads(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (auto& [n, d] : events_)
      if (n == name) out.push_back(d);
    return out;
  }
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return events_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// A processor whose jobs run until the test releases them (or their context ends).
class Gate {
 public:
  // Notes the start, then blocks the job's thread. wait_for answers the predicate's value when its
  // 5 ms run out, so the loop body looks at the context between waits. A job whose context has
  // ended answers an error even if it was released as well.
  Result<std::optional<JobResult>> Run(const core::Context& ctx, const Job& job) {
    std::unique_lock lock(mu_);
    started_.push_back(job.Params.UserPrompt);
    cv_.notify_all();
    // A context does not signal this condition variable: look at it every few ms.
    while (!cv_.wait_for(lock, 5ms, [&] { return released_.contains(job.Params.UserPrompt) || all_; }))
      if (ctx.Done()) break;
    // The cancellation is wrapped and so has a cause, which by itself makes a job fail. A removed
    // job still ends as cancelled, because finish looks at its status before it looks at the
    // error.
    if (ctx.Done()) return Fail(Wrap("request aborted", *ctx.Err()));
    return std::optional<JobResult>(JobResult{job.Type, {{"prompt", job.Params.UserPrompt}}, "text of " + job.Params.UserPrompt, 7});
  }
  // May be called before the job starts: the prompt stays in the set and Run finds it at its first
  // look.
  void Release(const std::string& prompt) {
    std::lock_guard lock(mu_);
    released_.insert(prompt);
    cv_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(mu_);
    // Stays set, so jobs that start later pass straight through.
    all_ = true;
    cv_.notify_all();
  }
  // Waits until exactly the given prompts have started (in any order).
  bool WaitStarted(std::size_t n) {
    // More than n starts satisfy this too, so a test of an upper limit has to look at Started()
    // itself. Answers false after 30 seconds.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return started_.size() >= n; });
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> started_;
  std::set<std::string> released_;
  bool all_ = false;
};

// The prompt is the name by which the gate and the checks know a job; the model decides its
// placement and its limit.
GenerationParams P(const std::string& prompt, const std::string& model) {
  GenerationParams p;
  p.UserPrompt = prompt;
  p.Model = model;
  return p;
}

std::vector<std::string> Prompts(const std::vector<Job>& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(j.Params.UserPrompt);
  return out;
}

// Generous: under TSan everything runs many times slower.
bool WaitFor(const std::function<bool()>& done) {
  // 6000 tries with 5 ms between them give a condition at least 30 seconds before the last look.
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// A manager held by a test's body is destroyed, and its threads joined, before TearDown runs and
// before these members go away.
class QueueTest : public ::testing::Test {
 protected:
  core::Context ctx_ = core::Context::WithCancel(core::Context::Background());
  Recorder events_;
  Gate gate_;
  // Without a processor the jobs go to gate_. Managers made here share ctx_, events_ and gate_, so
  // two of them in one test add to the same records.
  std::unique_ptr<Manager> NewManager(Processor p = {}) {
    if (!p) p = [this](core::Context c, const Job& j) { return gate_.Run(c, j); };
    return std::make_unique<Manager>(ctx_, std::move(p),
                                     [this](const std::string& n, const nlohmann::json& d) { events_.Emit(n, d); });
  }
  void TearDown() override {
    gate_.ReleaseAll();
    ctx_.Cancel();
  }
};

TEST(GenerationParamsDecoding, NumbersNoIntegerCanHoldAreRefused) {
  // 7e30, 1e300 and 1e20 all lie beyond the largest 64-bit integer, about 9.2e18, and casting such
  // a double to an integer is undefined in C++. The last text hides its number behind a valid list
  // element.
  for (const char* text : {R"({"prompt":"p","width":7e30})", R"({"prompt":"p","seed":1e300})",
                           R"({"prompt":"p","brand_anchor_ids":[1,1e20]})"}) {
    auto j = nlohmann::json::parse(text);
    EXPECT_THROW(j.get<GenerationParams>(), std::out_of_range) << text;
  }
  // A number written as 1024.0 is accepted because its value is whole, and a negative seed passes.
  auto fits = nlohmann::json::parse(R"({"prompt":"p","width":1024.0,"seed":-1})").get<GenerationParams>();
  EXPECT_EQ(fits.Width, 1024);
  EXPECT_EQ(fits.Seed, -1);
}

// The list is built with optimisation off, so its order is known, and then one job is added with
// it on. Without a running model the worker is never started and the whole list stays pending.
TEST_F(QueueTest, OptimisationPlacesJobsBesideTheirModel) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> before;  // prompt, model; all pending
    std::string running_model;                                // a job of it runs first
    std::pair<std::string, std::string> added;
    std::vector<std::string> order;
  };
  // In turn: A2 goes behind the pending A1; with no job of a pending but A1 running, A2 goes ahead
  // of B1; c is neither pending nor running, so C1 goes last; the last pending job of b is at
  // index 3, so B3 goes to 4.
  const Case cases[] = {
      {{{"A1", "a"}, {"B1", "b"}}, "", {"A2", "a"}, {"A1", "A2", "B1"}},
      {{{"B1", "b"}, {"B2", "b"}}, "a", {"A2", "a"}, {"A1", "A2", "B1", "B2"}},
      {{{"A1", "a"}, {"B1", "b"}}, "", {"C1", "c"}, {"A1", "B1", "C1"}},
      {{{"A1", "a"}, {"B1", "b"}, {"A2", "a"}, {"B2", "b"}}, "", {"B3", "b"}, {"A1", "B1", "A2", "B2", "B3"}},
  };
  for (const auto& c : cases) {
    // Made anew for each case, as WaitStarted counts starts from the beginning, and declared
    // before m, whose destructor waits for threads that still use the gate.
    Gate gate;
    auto m = std::make_unique<Manager>(ctx_, [&](core::Context x, const Job& j) { return gate.Run(x, j); },
                                       [](const std::string&, const nlohmann::json&) {});
    if (!c.running_model.empty()) {
      m->AddJob(P("A1", c.running_model), JobType::kGenerate);
      m->StartWorker();
      // A1 must be running before more jobs come. Were it still pending, A2 would be placed behind
      // it by the other rule and the case would prove nothing. The default limit of one then keeps
      // B1 and B2 pending.
      ASSERT_TRUE(gate.WaitStarted(1));
    }
    for (auto& [prompt, model] : c.before) m->AddJob(P(prompt, model), JobType::kGenerate);
    m->SetOptimization(true);
    m->AddJob(P(c.added.first, c.added.second), JobType::kGenerate);
    EXPECT_EQ(Prompts(m->GetQueue()), c.order) << c.added.first;
    gate.ReleaseAll();
  }
}

// Finished jobs stay in the list; what is still to run is placed and counted as if
// they were not there.
TEST_F(QueueTest, FinishedJobsAheadChangeNeitherPlacementNorCounts) {
  // The job named "hold" blocks at the gate; the others complete at once without a result.
  auto m = NewManager([this](core::Context c, const Job& j) -> Result<std::optional<JobResult>> {
    if (j.Params.UserPrompt == "hold") return gate_.Run(c, j);
    return std::nullopt;
  });
  m->SetParallelism(1, {});
  m->StartWorker();
  // Both models get finished jobs, so a search that took those for pending ones would place the
  // batch wrongly.
  for (int i = 0; i < 20; ++i) m->AddJob(P("done" + std::to_string(i), i % 2 ? "a" : "b"), JobType::kGenerate);
  ASSERT_TRUE(WaitFor([&] { return !m->HasOutstandingJobs(); }));
  // Fills the only slot with a job of model a, so the batch below stays pending while it is
  // checked.
  m->AddJob(P("hold", "a"), JobType::kGenerate);
  ASSERT_TRUE(gate_.WaitStarted(1));

  m->SetOptimization(true);
  std::size_t updates = events_.Payloads("queue_update").size();
  // Placed one by one behind "hold" at 20. B1 goes to the end at 21. A1 goes ahead of it, as a is
  // running, and takes 21. B2 goes behind B1, now at 22, and takes 23. A2 goes behind A1 and takes
  // 22.
  auto ids = m->AddJobs({P("B1", "b"), P("A1", "a"), P("B2", "b"), P("A2", "a")}, JobType::kGenerate);
  EXPECT_EQ(events_.Payloads("queue_update").size(), updates + 1) << "one update for the batch";
  auto queue = m->GetQueue();
  ASSERT_EQ(queue.size(), 25u);
  EXPECT_EQ(Prompts({queue.begin() + 20, queue.end()}),
            (std::vector<std::string>{"hold", "A1", "A2", "B1", "B2"}));
  // The ids follow the order of the call, not that of the list: ids[1] is A1, which ended up at
  // 21.
  EXPECT_EQ(queue[21].ID, ids[1]);
  // The running "hold" and the four pending jobs; the 20 finished ones do not count.
  EXPECT_EQ(m->GetJobCount(), 5);
  EXPECT_EQ(events_.Payloads("queue_update").back().size(), 25u);

  // ids[2] is B2, at index 24 of the list. It is still pending, so the count falls at once.
  m->RemoveJob(ids[2]);
  EXPECT_EQ(m->GetJobCount(), 4);
  gate_.ReleaseAll();
  ASSERT_TRUE(WaitFor([&] { return !m->HasOutstandingJobs(); }));
  EXPECT_EQ(m->GetJobCount(), 0);
  queue = m->GetQueue();
  EXPECT_EQ(queue[23].Status, JobStatus::kCompleted);
  EXPECT_EQ(queue[24].Status, JobStatus::kCancelled) << "B2 was removed";
}

TEST_F(QueueTest, WithoutOptimisationJobsStartInOrderWithinTheLimits) {
  auto m = NewManager();
  // V1 to V3 fill the model's limit of 3. V4 and V5 are passed over, and G1 takes the fourth
  // global slot although it was added last.
  m->SetParallelism(4, {{"qwen3-vl:4b", 3}});
  for (int i = 1; i <= 5; ++i) m->AddJob(P("V" + std::to_string(i), "qwen3-vl:4b"), JobType::kAnalyze);
  m->AddJob(P("G1", "x/z-image-turbo:latest"), JobType::kGenerate);
  m->StartWorker();
  ASSERT_TRUE(gate_.WaitStarted(4));
  std::this_thread::sleep_for(50ms);  // give a wrongly started fifth job the chance to show
  auto started = gate_.Started();
  // The job threads reach the gate in no fixed order.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"G1", "V1", "V2", "V3"}));
  // Four running jobs and the pending V4 and V5.
  EXPECT_EQ(m->GetJobCount(), 6);

  gate_.Release("V2");  // a slot of the model frees up: the next analysis job takes it
  ASSERT_TRUE(gate_.WaitStarted(5));
  // V4 and not V5, because the worker searches the list from the front.
  EXPECT_EQ(gate_.Started().back(), "V4");
  gate_.ReleaseAll();
  ASSERT_TRUE(WaitFor([&] { return !m->HasOutstandingJobs(); }));
  EXPECT_EQ(gate_.Started().size(), 6u);
}

TEST_F(QueueTest, NonPositiveGlobalLimitMeansOneJobAtATime) {
  auto m = NewManager();
  m->SetParallelism(0, {});
  m->AddJob(P("A", "m"), JobType::kGenerate);
  m->AddJob(P("B", "m"), JobType::kGenerate);
  m->StartWorker();
  ASSERT_TRUE(gate_.WaitStarted(1));
  // If 0 were read as no limit, B would start within this time.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate_.Started().size(), 1u);
  EXPECT_EQ(m->GetQueue()[0].Type, JobType::kGenerate);
  gate_.ReleaseAll();
  ASSERT_TRUE(WaitFor([&] { return gate_.Started().size() == 2; }));
}

TEST_F(QueueTest, OutcomesSetStatusAndEvents) {
  struct Case {
    std::string name;
    JobType type;
    std::function<Result<std::optional<JobResult>>()> result;
    JobStatus status;
    std::string error;
    std::vector<std::string> events;  // besides queue_update
  };
  // The same cancellation ends as cancelled when bare and as failed when wrapped. An exception
  // makes the job fail without a generation_failed event, and a success with nullopt completes
  // without an event of its own.
  const Case cases[] = {
      {"generated", JobType::kGenerate, [] { return std::optional(JobResult{JobType::kGenerate, {{"id", 1}}, "", 0}); },
       JobStatus::kCompleted, "", {"generation_complete"}},
      {"analysed", JobType::kAnalyze, [] { return std::optional(JobResult{JobType::kAnalyze, {}, "a cat", 9}); },
       JobStatus::kCompleted, "", {"analysis_complete"}},
      {"no result", JobType::kGenerate, []() -> Result<std::optional<JobResult>> { return std::nullopt; },
       JobStatus::kCompleted, "", {}},
      {"failed", JobType::kGenerate, []() -> Result<std::optional<JobResult>> { return Fail("server said no"); },
       JobStatus::kFailed, "server said no", {"generation_failed"}},
      {"cancellation", JobType::kGenerate, []() -> Result<std::optional<JobResult>> { return Fail(Error::Canceled()); },
       JobStatus::kCancelled, "Cancelled", {}},
      {"wrapped cancellation", JobType::kGenerate,
       []() -> Result<std::optional<JobResult>> { return FailWrap("request", Error::Canceled()); },
       JobStatus::kFailed, "request: context canceled", {"generation_failed"}},
      {"panic", JobType::kGenerate, []() -> Result<std::optional<JobResult>> { throw std::runtime_error("boom"); },
       JobStatus::kFailed, "internal panic: boom", {}},
  };
  for (const auto& c : cases) {
    Recorder rec;
    // The lambdas refer to c and rec, which both outlive m: its destructor joins the job threads
    // at the end of each pass.
    Manager m(ctx_, [&](core::Context, const Job&) { return c.result(); },
              [&](const std::string& n, const nlohmann::json& d) { rec.Emit(n, d); });
    m.StartWorker();
    std::string id = m.AddJob(P(c.name, "m"), c.type);
    // finish changes the count and sends its events under one hold of the queue's lock, so once
    // nothing is outstanding the events have been recorded too.
    ASSERT_TRUE(WaitFor([&] { return !m.HasOutstandingJobs(); })) << c.name;
    auto job = m.GetQueue()[0];
    EXPECT_EQ(job.Status, c.status) << c.name;
    EXPECT_EQ(job.Error, c.error) << c.name;
    EXPECT_TRUE(job.EndedAt.has_value()) << c.name;
    std::vector<std::string> others;
    for (const char* e : {"generation_complete", "analysis_complete", "generation_failed"})
      for (auto& payload : rec.Payloads(e)) {
        others.push_back(e);
        // Built inside the loop because the failure event must carry the id of this very job.
        const std::map<std::string, nlohmann::json> expected = {
            {"generation_failed", {{"id", id}, {"error", c.error}}},
            {"analysis_complete", {{"prompt", "a cat"}, {"history_id", 9}}},
            {"generation_complete", {{"id", 1}}}};
        EXPECT_EQ(payload, expected.at(e)) << e;
      }
    EXPECT_EQ(others, c.events) << c.name;
    // The slot is free again: a second job runs.
    m.AddJob(P("next", "m"), JobType::kGenerate);
    EXPECT_TRUE(WaitFor([&] { return !m.HasOutstandingJobs(); })) << c.name;
  }
}

TEST_F(QueueTest, RemovingARunningJobStopsItAndItNeverCompletes) {
  auto m = NewManager();
  m->StartWorker();
  std::string id = m->AddJob(P("long", "m"), JobType::kGenerate);
  ASSERT_TRUE(gate_.WaitStarted(1));
  m->RemoveJob(id);  // the gate sees the job's context end and returns
  // RemoveJob sets the status and lowers the count at once, so neither shows that the thread is
  // done. EndedAt is set by finish, after the processor has returned.
  ASSERT_TRUE(WaitFor([&] { return m->GetQueue()[0].EndedAt.has_value(); }));
  auto job = m->GetQueue()[0];
  EXPECT_EQ(job.Status, JobStatus::kCancelled);
  EXPECT_EQ(job.Error, "Cancelled");
  EXPECT_TRUE(events_.Payloads("generation_complete").empty());
  // The gate answered with an error, but for a removed job that must not be reported as a failure.
  EXPECT_TRUE(events_.Payloads("generation_failed").empty());
}

TEST_F(QueueTest, RemoveByStatus) {
  auto m = NewManager([](core::Context, const Job& j) -> Result<std::optional<JobResult>> {
    if (j.Params.UserPrompt == "bad") return Fail("no");
    return std::nullopt;
  });
  m->StartWorker();
  std::string done = m->AddJob(P("good", "m"), JobType::kGenerate);
  std::string failed = m->AddJob(P("bad", "m"), JobType::kGenerate);
  ASSERT_TRUE(WaitFor([&] { return !m->HasOutstandingJobs(); }));

  std::size_t before = events_.Payloads("queue_update").size();
  // An unknown id returns before the update is sent.
  m->RemoveJob("no-such-id");
  EXPECT_EQ(events_.Payloads("queue_update").size(), before);
  // A completed job keeps its status, yet an update goes out.
  m->RemoveJob(done);
  EXPECT_EQ(events_.Payloads("queue_update").size(), before + 1);
  // A failed job is dismissed by turning it into a cancelled one.
  m->RemoveJob(failed);
  auto q = m->GetQueue();
  EXPECT_EQ(q[0].Status, JobStatus::kCompleted);
  EXPECT_EQ(q[1].Status, JobStatus::kCancelled);

  // A removed pending job never starts.
  m->SetParallelism(1, {});
  auto held = NewManager();
  std::string pending = held->AddJob(P("never", "m"), JobType::kGenerate);
  // Removed before there is a worker, so it cannot have started by chance. That "after" is the
  // gate's only start shows that the worker passed over the removed job.
  held->RemoveJob(pending);
  held->StartWorker();
  held->AddJob(P("after", "m"), JobType::kGenerate);
  ASSERT_TRUE(gate_.WaitStarted(1));
  EXPECT_EQ(gate_.Started(), std::vector<std::string>{"after"});
}

// No worker is started, so all 70 jobs stay pending and keep their images.
TEST_F(QueueTest, UpdatesCarryTheLastFiftyJobsWithoutImages) {
  auto m = NewManager();
  for (int i = 0; i < 70; ++i) {
    auto p = P("job" + std::to_string(i), "m");
    p.ImageBase64 = "aGVsbG8=";
    m->AddJob(p, JobType::kAnalyze);
  }
  auto last = events_.Payloads("queue_update").back();
  ASSERT_EQ(last.size(), 50u);
  // 70 - 50 = 20 is the first index that is sent, so the payload runs from job20 to job69.
  EXPECT_EQ(last[0]["params"]["user_prompt"], "job20");
  EXPECT_EQ(last[49]["params"]["user_prompt"], "job69");
  EXPECT_FALSE(last[0]["params"].contains("image_base64"));
  EXPECT_EQ(last[0]["status"], "pending");
  // A job that has not started has no StartedAt; the page's form writes that as the zero time and
  // keeps the key.
  EXPECT_EQ(last[0]["started_at"], "0001-01-01T00:00:00Z");
  EXPECT_FALSE(last[0].contains("error"));
  EXPECT_EQ(m->GetQueue().size(), 70u);
  EXPECT_EQ(m->GetQueue()[0].Params.ImageBase64, "aGVsbG8=") << "a pending job keeps its image";
}

TEST_F(QueueTest, ProcessorChangesStatusAndPromptOfAStartedJob) {
  auto m = NewManager();
  std::string id = m->AddJob(P("hola", "m"), JobType::kGenerate);
  EXPECT_FALSE(m->UpdateStartedJob(id, JobStatus::kTranslating)) << "not started yet";
  m->StartWorker();
  ASSERT_TRUE(gate_.WaitStarted(1));
  // No prompt is passed, so just the status changes. The later call changes both in one update.
  EXPECT_TRUE(m->UpdateStartedJob(id, JobStatus::kTranslating));
  EXPECT_EQ(m->GetQueue()[0].Status, JobStatus::kTranslating);
  // Translating is outstanding just as running is, so the count moves by 1 - 1 = 0.
  EXPECT_EQ(m->GetJobCount(), 1);
  EXPECT_TRUE(m->UpdateStartedJob(id, JobStatus::kRunning, "hello"));
  EXPECT_EQ(m->GetQueue()[0].Params.GenerationPrompt, "hello");
  EXPECT_EQ(events_.Payloads("queue_update").back()[0]["params"]["generation_prompt"], "hello");
}

TEST_F(QueueTest, ProgressRidesOnTheRunningJobAndGoesOutAsItsOwnEvent) {
  auto m = NewManager();
  std::string id = m->AddJob(P("a", "m"), JobType::kGenerate);
  EXPECT_FALSE(nlohmann::json(m->GetQueue()[0]).contains("progress")) << "pending";
  m->ReportProgress(id, {.step = 1, .total = 2});  // not started: nothing
  m->StartWorker();
  ASSERT_TRUE(gate_.WaitStarted(1));
  // The worker gives a job an empty Progress when it starts, and that is written as an empty
  // object rather than left out.
  EXPECT_EQ(nlohmann::json(m->GetQueue()[0])["progress"], nlohmann::json::object());
  // runJob sends the update for the start before it calls the processor, so once the gate has seen
  // the job that update is already counted.
  const auto updates = events_.Payloads("queue_update").size();

  struct Case {
    generation::Progress told;
    const char* json;
  } cases[] = {
      {{.queue_position = 2}, R"({"server_queue_position":2})"},
      {{.step = 7, .total = 20}, R"({"step":7,"total":20})"},
      {{}, R"({})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    m->ReportProgress(id, c.told);
    auto want = nlohmann::json{{"job_id", id}, {"progress", nlohmann::json::parse(c.json)}};
    // The throttle may hold an event back when it follows another too closely, so the test waits
    // for it to be the latest one. The job itself carries the new state at once, which is checked
    // afterwards without waiting.
    ASSERT_TRUE(WaitFor([&] {
      auto sent = events_.Payloads("queue:progress");
      return !sent.empty() && sent.back() == want;
    }));
    EXPECT_EQ(nlohmann::json(m->GetQueue()[0])["progress"], want["progress"]);
  }
  EXPECT_EQ(nlohmann::json(generation::Progress{.step = 3}), nlohmann::json::object())
      << "a step without its total tells nothing";
  const auto sent = events_.Payloads("queue:progress").size();
  // The last case left an empty Progress on the job, so this report is equal to it and goes no
  // further.
  m->ReportProgress(id, {});  // the same again: no event
  EXPECT_EQ(events_.Payloads("queue_update").size(), updates) << "progress sends no queue_update";

  gate_.Release("a");
  ASSERT_TRUE(WaitFor([&] { return m->GetQueue()[0].Status == JobStatus::kCompleted; }));
  m->ReportProgress(id, {.step = 9, .total = 9});  // ended: nothing
  EXPECT_FALSE(nlohmann::json(m->GetQueue()[0]).contains("progress"));
  // finish clears Progress before it sends its update, so the last one shows the job without it.
  EXPECT_FALSE(events_.Payloads("queue_update").back()[0].contains("progress"));
  // Covers both the repeated report and the one that came after the end.
  EXPECT_EQ(events_.Payloads("queue:progress").size(), sent);
}

// Four jobs reporting a new step as fast as they can: each job's events stay within the
// cap, the last state of each arrives, and the figures of the bridge traffic are printed
// (the event stream's framing of each event included).
TEST_F(QueueTest, ProgressIsCappedPerJobAndTheLastStateArrives) {
  auto m = NewManager();
  // All four jobs have to be started at once, since a report for a pending job is dropped.
  m->SetParallelism(4, {});
  std::vector<std::string> ids;
  for (const char* p : {"a", "b", "c", "d"}) ids.push_back(m->AddJob(P(p, "m"), JobType::kGenerate));
  m->StartWorker();
  ASSERT_TRUE(gate_.WaitStarted(4));

  // One pause of at least 1 ms in every ten steps makes 2000 pauses, so each reporter runs for two
  // seconds or more and the cap has time to show.
  constexpr int kSteps = 20000;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::jthread> reporters;
  for (const auto& id : ids)
    reporters.emplace_back([&m, id] {
      for (int i = 1; i <= kSteps; ++i) {
        m->ReportProgress(id, {.step = i, .total = kSteps});
        if (i % 10 == 0) std::this_thread::sleep_for(1ms);  // a fast server, roughly
      }
    });
  reporters.clear();  // joins
  // The reporters may be done while the throttle still holds the last report. The clock is read
  // after step 20000 of each job has arrived, so the measured time covers all the events counted
  // below.
  for (const auto& id : ids)
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& e : events_.Payloads("queue:progress"))
        if (e["job_id"] == id && e["progress"]["step"] == kSteps) return true;
      return false;
    })) << id;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::map<std::string, int> perJob;
  std::size_t bytes = 0;
  for (const auto& e : events_.Payloads("queue:progress")) {
    ++perJob[e["job_id"]];
    bytes += std::string("event: queue:progress\ndata: \n\n").size() + e.dump().size();
  }
  // For 2.05 seconds the bound is 20 + 2 = 22: the cast cuts 20.5 down to 20, and the 2 leaves
  // room for the first event and for the part of a second that was cut off.
  for (const auto& id : ids) {
    // At most one event per tenth of a second, plus the first one at once.
    EXPECT_LE(perJob[id], static_cast<int>(seconds * Manager::kProgressPerSecond) + 2) << id;
    // The first report and the final state are two different events, so fewer than two would mean
    // that one was lost.
    EXPECT_GE(perJob[id], 2) << id;
  }
  std::printf("queue:progress over %.2f s: %.1f events/s per job, %.0f bytes/s for 4 jobs\n",
              seconds, perJob[ids[0]] / seconds, bytes / seconds);
}

// Counts the lines written to the log while it is installed as the default logger.
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  int Count() const { return lines_.load(); }

 protected:
  void sink_it_(const spdlog::details::log_msg&) override { ++lines_; }
  void flush_() override {}

 private:
  // Atomic because the test reads it without the mutex that base_sink holds while it calls
  // sink_it_.
  std::atomic<int> lines_{0};
};

TEST_F(QueueTest, AnIdleQueueWritesNothingAndWakesForEachEvent) {
  auto lines = std::make_shared<LogLines>();
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("queue-test", lines));
  {
    auto m = NewManager();
    m->StartWorker();
    ASSERT_TRUE(WaitFor([&] { return lines->Count() >= 2; }));  // its tick, then "waiting"
    int settled = lines->Count();
    // A worker that polled instead of sleeping would log further ticks in this second.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(lines->Count(), settled) << "an idle worker logs nothing";

    m->AddJob(P("A", "a"), JobType::kGenerate);
    ASSERT_TRUE(gate_.WaitStarted(1));
    gate_.Release("A");
    ASSERT_TRUE(WaitFor([&] { return m->GetJobCount() == 0; }));
    // The count reaches zero inside finish, before the worker has gone round once more. This pause
    // lets it write its last lines before they are counted.
    std::this_thread::sleep_for(200ms);
    int afterJob = lines->Count();
    EXPECT_GT(afterJob, settled);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(lines->Count(), afterJob);
  }
  // The manager went out of scope above and joined its threads, so none of them is logging while
  // the logger is changed back.
  spdlog::set_default_logger(previous);
}

TEST_F(QueueTest, StopEndsRunningJobsAndWaitsForThem) {
  auto m = NewManager();
  m->AddJob(P("A", "a"), JobType::kGenerate);
  m->StartWorker();
  ASSERT_TRUE(gate_.WaitStarted(1));
  // The gate has not released A, so Stop can return just because it ends the job's context.
  m->Stop();
  // Every job thread has returned: the job has ended and says so.
  auto queue = m->GetQueue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_TRUE(queue[0].EndedAt.has_value());
  // Nobody removed this job, so the gate's wrapped cancellation leaves it failed rather than
  // cancelled. The check asks just that it is no longer outstanding.
  EXPECT_FALSE(IsOutstanding(queue[0].Status));
  EXPECT_FALSE(ctx_.Done()) << "only the queue's own context ended";
  // Still accepted into the list, but the worker has ended and leaves it pending.
  m->AddJob(P("B", "a"), JobType::kGenerate);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gate_.Started().size(), 1u) << "nothing starts after Stop";
  // A second call, and a third from the destructor, find no thread left to join.
  m->Stop();
}

TEST_F(QueueTest, OutstandingJobsSurviveARestartWhenKept) {
  testing::TempHome home;
  {
    auto m = NewManager();
    m->StartWorker();
    m->AddJob(P("running", "m"), JobType::kGenerate);
    // The first job must have started, so that the file is written from one running and one
    // pending job. The default limit of one holds the second back.
    ASSERT_TRUE(gate_.WaitStarted(1));
    auto p = P("pending", "v");
    p.ImageBase64 = "aW1hZ2U=";
    m->AddJob(p, JobType::kAnalyze);
    // Saving comes before cancelling: the other way round nothing would be outstanding and no file
    // would be written.
    ASSERT_TRUE(m->SaveOutstanding());
    m->CancelOutstanding();
    EXPECT_FALSE(m->HasOutstandingJobs());
  }
  auto path = Manager::SavedQueuePath();
  ASSERT_TRUE(path && std::filesystem::exists(*path));

  // The worker of this manager is never started, so the loaded jobs are still pending when they
  // are checked.
  auto next = NewManager([](core::Context, const Job&) -> Result<std::optional<JobResult>> { return std::nullopt; });
  auto loaded = next->LoadSaved();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, 2);
  EXPECT_FALSE(std::filesystem::exists(*path));
  auto q = next->GetQueue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(Prompts(q), (std::vector<std::string>{"running", "pending"}));
  // This job was running when it was saved; the file lists it as pending so that it starts over.
  EXPECT_EQ(q[0].Status, JobStatus::kPending);
  EXPECT_EQ(q[1].Type, JobType::kAnalyze);
  // The image survives because the file uses the saved form, unlike the events for the page.
  EXPECT_EQ(q[1].Params.ImageBase64, "aW1hZ2U=");

  // Nothing outstanding: nothing saved; a missing file loads nothing.
  ASSERT_TRUE(NewManager()->SaveOutstanding());
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_EQ(*NewManager()->LoadSaved(), 0);
}


TEST_F(QueueTest, SavedQueueReadsTheDocumentedNamesAndSkipsUnknownJobTypes) {
  testing::TempHome home;
  auto path = Manager::SavedQueuePath();
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  // Of the five items, the second to last has a type that decoding refuses and is skipped. An
  // unknown status, an unknown analysis mode and a missing id or type are no reason to drop a job,
  // which leaves 4.
  ASSERT_TRUE(core::WriteFileAtomic(*path, R"([
    {"id": "g", "type": "generate", "status": "running", "params": {"user_prompt": "gen"}},
    {"id": "s", "type": "analyze", "status": "pending",
     "params": {"user_prompt": "style", "analysis_mode": "style", "style_name": "Neon"}},
    {"id": "d", "type": "analyze", "status": "no such status",
     "params": {"user_prompt": "describe", "analysis_mode": "describe"}},
    {"id": "u", "type": "upscale", "params": {"user_prompt": "unknown type"}},
    {"params": {"user_prompt": "untyped"}}
  ])", 0644));

  auto next = NewManager([](core::Context, const Job&) -> Result<std::optional<JobResult>> { return std::nullopt; });
  auto loaded = next->LoadSaved();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(*loaded, 4) << "the job of an unknown type is left out, the others load";
  auto q = next->GetQueue();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(Prompts(q), (std::vector<std::string>{"gen", "style", "describe", "untyped"}));

  // The page sees the same names the file had; any analysis mode but "style" describes.
  nlohmann::json page = q;
  // Type and analysis mode of each loaded job, with a null pointer where the key must be absent.
  // "describe" is read as full, and the job without a type becomes a generation.
  const std::pair<const char*, const char*> types[] = {
      {"generate", nullptr}, {"analyze", "style"}, {"analyze", "full"}, {"generate", nullptr}};
  for (std::size_t i = 0; i < q.size(); ++i) {
    EXPECT_EQ(page[i]["type"], types[i].first) << i;
    // This holds for the item saved as "running" and for the unknown status as well, since
    // LoadSaved makes every job it keeps pending.
    EXPECT_EQ(page[i]["status"], "pending") << i;
    if (types[i].second) {
      EXPECT_EQ(page[i]["params"]["analysis_mode"], types[i].second) << i;
    } else {
      EXPECT_FALSE(page[i]["params"].contains("analysis_mode")) << i;
    }
  }
}

}  // namespace
}  // namespace brishka::queue
