/*
 * Keeps the process's counters, gauges and histograms in one Prometheus registry and renders them
 * as text. The functions of the header all reach the same Figures object through figures(), which
 * is built on the first call, so no set-up call is needed. Event functions update their series at
 * once, while exposition() first refreshes the values that are read at scrape time and then
 * collects the whole registry. Request and generation series are found through pointer maps
 * guarded by one mutex, which is released before the metric itself is updated.
 */
#include "host/metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <unordered_map>

#include "host/version.hpp"

namespace metrics {
namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;

// Seconds; a request to the data API takes about a millisecond, a year's report several seconds.
const Histogram::BucketBoundaries latencyBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                 0.25,  0.5,    1,     2.5,  5,     10,   30};
// Upper bounds in seconds, in rising order as the library requires; it adds the +Inf bucket
// itself. A run of 45 seconds is above 30 and so counts from the 60 bucket on.
const Histogram::BucketBoundaries generationBuckets{0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

// Members are initialised in the order they stand, so the registry comes first, a family follows
// it, and a series follows its family. Moving a series above its family would use a reference that
// is not yet bound.
struct Figures {
  prometheus::Registry registry;
  Family<Counter>& requests = prometheus::BuildCounter()
                                  .Name("tmrd_http_requests_total")
                                  .Help("Requests answered, by method, route and status")
                                  .Register(registry);
  Family<Histogram>& latency = prometheus::BuildHistogram()
                                   .Name("tmrd_http_request_duration_seconds")
                                   .Help("Time from a request's route to its answer, by method and route")
                                   .Register(registry);
  Family<Counter>& refused = prometheus::BuildCounter()
                                 .Name("tmrd_http_bodies_refused_total")
                                 .Help("Request bodies refused while they were read, by reason")
                                 .Register(registry);
  Family<Counter>& pool = prometheus::BuildCounter()
                              .Name("tmrd_db_pool_events_total")
                              .Help("Database pool events: waits for a free connection, broken connections dropped")
                              .Register(registry);
  // Both label values are known in advance, so these series show as 0 before the first event, and
  // counting needs no lookup.
  Counter& poolWaits = pool.Add({{"event", "wait"}});
  Counter& poolBroken = pool.Add({{"event", "broken"}});
  Family<Counter>& failures = prometheus::BuildCounter()
                                  .Name("tmrd_db_failures_total")
                                  .Help("Statements and commands the database refused or did not answer, by kind")
                                  .Register(registry);
  Family<Counter>& catalogue = prometheus::BuildCounter()
                                   .Name("tmrd_catalogue_cache_lookups_total")
                                   .Help("Lookups in the statement catalogue's cache, by result")
                                   .Register(registry);
  Counter& catalogueHits = catalogue.Add({{"result", "hit"}});
  Counter& catalogueMisses = catalogue.Add({{"result", "miss"}});
  Counter& batchStatements = prometheus::BuildCounter()
                                 .Name("tmrd_batch_statements_total")
                                 .Help("Statements run by configured batches")
                                 .Register(registry)
                                 .Add({});
  Family<Histogram>& generations = prometheus::BuildHistogram()
                                       .Name("tmrd_plan_generation_duration_seconds")
                                       .Help("Plan generations and how long they took, by outcome")
                                       .Register(registry);
  Family<Counter>& pushes = prometheus::BuildCounter()
                                .Name("tmrd_partner_push_runs_total")
                                .Help("Partner push runs, by outcome")
                                .Register(registry);
  Gauge& lastPush = prometheus::BuildGauge()
                        .Name("tmrd_partner_push_last_success_timestamp_seconds")
                        .Help("When the last push run that sent everything ended (Unix time; 0: none yet)")
                        .Register(registry)
                        .Add({});
  Family<Gauge>& poolSize = prometheus::BuildGauge()
                                .Name("tmrd_db_pool_connections")
                                .Help("Database connections of the pool, by state")
                                .Register(registry);
  Gauge& poolOpen = poolSize.Add({{"state", "open"}});
  Gauge& poolIdle = poolSize.Add({{"state", "idle"}});
  Gauge& resident = prometheus::BuildGauge()
                        .Name("process_resident_memory_bytes")
                        .Help("Resident memory size in bytes")
                        .Register(registry)
                        .Add({});
  Gauge& build = prometheus::BuildGauge()
                     .Name("tmrd_build_info")
                     .Help("The running build, by version; always 1")
                     .Register(registry)
                     .Add({{"version", std::string(host::version())}});

  // Series by their labels, found without building a label map per request:
  // the library's Add() constructs a new metric before it looks for one.
  std::mutex mutex;
  // The key is method, route and status joined by blanks, such as "GET /authdata/:name 200";
  // latencySeries leaves out the status. The mutex guards all three maps. The pointers stay valid
  // because the families own the metrics and nothing here removes one.
  std::unordered_map<std::string, Counter*> requestSeries;
  std::unordered_map<std::string, Histogram*> latencySeries;
  std::unordered_map<std::string, Histogram*> generationSeries;

  Figures() { build.Set(1); }
};

Figures& figures() {
  static Figures instance;  // created on first use, lives to the process's end
  return instance;
}

// The first two fields of statm are total and resident size in pages, hence the multiplication:
// 2560 pages of 4096 bytes give 10485760. If the file cannot be opened, both stay 0 and so does
// the result.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

void requestServed(std::string_view method, std::string_view route, int status, std::chrono::nanoseconds took) {
  Figures& f = figures();
  const std::string routeLabel = route.empty() ? std::string("unmatched") : std::string(route);
  std::string key;
  // The 5 covers two blanks and a three-digit status, so the appends below need no further
  // allocation.
  key.reserve(method.size() + routeLabel.size() + 5);
  key.append(method).append(" ").append(routeLabel);
  // Length of the "method route" part: cutting the full key back to it later gives the latency key
  // without building a second string.
  const std::size_t routeKey = key.size();
  key.append(" ").append(std::to_string(status));
  Counter* counter = nullptr;
  Histogram* histogram = nullptr;
  {
    std::lock_guard hold(f.mutex);
    auto& c = f.requestSeries[key];
    // operator[] stores a null pointer for a key it has not seen, which marks a series still to be
    // made. If Add() throws, the null stays and the next such request tries again.
    if (!c) {
      c = &f.requests.Add({{"method", std::string(method)}, {"route", routeLabel}, {"status", std::to_string(status)}});
    }
    counter = c;
    key.resize(routeKey);
    auto& h = f.latencySeries[key];
    if (!h) h = &f.latency.Add({{"method", std::string(method)}, {"route", routeLabel}}, latencyBuckets);
    histogram = h;
  }
  counter->Increment();
  // The buckets are in seconds, so 2,000,000 ns is observed as 0.002 and counts from the 0.0025
  // bucket on.
  histogram->Observe(std::chrono::duration<double>(took).count());
}

// Rare events: the library's own (locked) lookup is good enough.
void bodyRefused(std::string_view reason) { figures().refused.Add({{"reason", std::string(reason)}}).Increment(); }

void poolWaited() { figures().poolWaits.Increment(); }
void poolDropped() { figures().poolBroken.Increment(); }

void databaseFailure(std::string_view kind) { figures().failures.Add({{"kind", std::string(kind)}}).Increment(); }

void catalogueLookup(bool hit) { (hit ? figures().catalogueHits : figures().catalogueMisses).Increment(); }

void batchStatement() { figures().batchStatements.Increment(); }

void generationRun(std::string_view outcome, std::chrono::nanoseconds took) {
  Figures& f = figures();
  Histogram* histogram = nullptr;
  {
    std::lock_guard hold(f.mutex);
    auto& h = f.generationSeries[std::string(outcome)];
    if (!h) h = &f.generations.Add({{"outcome", std::string(outcome)}}, generationBuckets);
    histogram = h;
  }
  histogram->Observe(std::chrono::duration<double>(took).count());
}

void pushRun(std::string_view outcome) {
  Figures& f = figures();
  f.pushes.Add({{"outcome", std::string(outcome)}}).Increment();
  // Other outcomes leave the stamp alone, so its age tells how long ago a push last succeeded.
  if (outcome == "ok") {
    f.lastPush.Set(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  }
}

std::string exposition(const Gauges& gauges) {
  Figures& f = figures();
  // These are set before Collect() takes its snapshot; set afterwards, they would show the state
  // of the previous scrape.
  f.poolOpen.Set(static_cast<double>(gauges.poolOpen));
  f.poolIdle.Set(static_cast<double>(gauges.poolIdle));
  f.resident.Set(static_cast<double>(residentBytes()));
  return prometheus::TextSerializer().Serialize(f.registry.Collect());
}

}  // namespace metrics
