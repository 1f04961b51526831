// The steps every background job shares: a one-message channel, a new detached thread started
// by the platform, the status cleared and the job stored; and the poll that takes its message.

#include <exception>

#include <fmt/format.h>

#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"
#include "brenvik/mods/lib/settings.hpp"

namespace brenvik::modmanager {

namespace {

using Outcome = core::Result<JobOutcome>;

// The body's result, or its exception as the job's error: the promise is always fulfilled.
Outcome run_caught(const JobBody& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return core::fail("the job stopped on an internal error: {}", e.what());
  } catch (...) {
    return core::fail("the job stopped on an internal error");
  }
}

}  // namespace

void start_job(ManagerApp& app, std::string label, JobBody body) {
  if (app.mods_dir.empty()) {
    // No mods folder could be named: refuse with the reason the refresh met.
    auto dir = mods::default_mods_dir();
    app.status = error_status(dir ? core::Error("no mods folder") : dir.error());
    return;
  }
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> outcomes = promise->get_future();
  const toolkit::Waker waker = app.waker;
  auto started = app.platform->start_thread([promise, body = std::move(body), waker] {
    promise->set_value(run_caught(body));
    waker.wake();
  });
  if (!started) {
    app.status = StatusLine{true, fmt::format("cannot start the job: {}", started.error().full())};
    return;
  }
  app.status.reset();
  app.job.reset();  // an earlier job's message is lost with its receiver
  app.job = ManagerJob{std::move(label), std::move(outcomes)};
}

std::optional<Outcome> poll_job(ManagerJob& job) {
  if (!job.outcomes.valid()) return Outcome(core::fail("the job ended without a result"));
  if (job.outcomes.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  try {
    return job.outcomes.get();
  } catch (const std::future_error&) {
    return Outcome(core::fail("the job ended without a result"));
  }
}

}  // namespace brenvik::modmanager
