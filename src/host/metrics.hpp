#pragma once
// The process's figures for monitoring, in the Prometheus text format: every
// part of the server counts its own events here; the admin listener serves
// them at /metrics. Counting is a few atomic additions, cheap on any path.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace metrics {

// One answered request: its method, the route's pattern ("/authdata/:name"
// rather than the path asked for, so the series stay few; empty when no
// route took it), its status and how long the handler took.
void requestServed(std::string_view method, std::string_view route, int status, std::chrono::nanoseconds took);

// A request body refused while it was read: "too_large", "unreadable", "headers_too_large".
void bodyRefused(std::string_view reason);

// The pool had to wait for a connection; dropped a connection it found broken or dead.
void poolWaited();
void poolDropped();
// A statement or command the database refused or could not answer ("connection" or "statement").
void databaseFailure(std::string_view kind);
// A lookup in the statement catalogue's cache.
void catalogueLookup(bool hit);
// Statements run by configured batches.
void batchStatement();
// A plan generation: "ok", "busy" (another one of the pasture ran) or "failed", and its duration.
void generationRun(std::string_view outcome, std::chrono::nanoseconds took);
// A partner push run: "ok", "failed", "ended_early" or "skipped"; "ok" also stamps the last success.
void pushRun(std::string_view outcome);

// Figures read when they are scraped.
struct Gauges {
  std::size_t poolOpen = 0;
  std::size_t poolIdle = 0;
};

// Every figure in the Prometheus text format (version 0.0.4), with the
// build's version and the resident memory of the process.
std::string exposition(const Gauges& gauges);

}  // namespace metrics
