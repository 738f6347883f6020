#include "plans/planner.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace plans::planner {
namespace {

// The places of the records in ascending order, equal ones as given.
template <class T>
std::vector<std::size_t> byOrder(const std::vector<T>& records) {
  std::vector<std::size_t> places(records.size());
  std::iota(places.begin(), places.end(), std::size_t{0});
  std::stable_sort(places.begin(), places.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].order < records[b].order; });
  return places;
}

// Adds `x` of part `place` to the load's lines (one per type and pen detail)
// and used amounts (one per pen detail).
void take(LoadLines& taken, std::size_t place, const OpenPart& part, int64_t type, Cents x) {
  auto used = std::find_if(taken.used.begin(), taken.used.end(),
                           [&](const UsedAmount& u) { return u.penDetail == part.penDetail; });
  if (used != taken.used.end())
    used->weight += x;
  else
    taken.used.push_back({part.penDetail, type, x});
  auto line = std::find_if(taken.lines.begin(), taken.lines.end(),
                           [&](const Line& l) { return l.type == type && l.penDetail == part.penDetail; });
  if (line != taken.lines.end()) {
    line->weight += x;
    line->added = x;
  } else {
    taken.lines.push_back({place, type, part.penDetail, part.pen, x, x});
  }
}

// The parts a group of loads may take, in the order they are taken, and the
// first that may still be open: a part once served stays served, so a load
// never walks again over the parts the loads before it used up.
struct Candidates {
  std::vector<std::size_t> parts;
  std::size_t next = 0;
};

// The load takes the open candidates in order as far as its room goes, as `type` (1 main, 0 supplementary).
void fill(OpenLoad& load, LoadLines& taken, std::vector<OpenPart>& parts, Candidates& candidates, int64_t type) {
  while (candidates.next < candidates.parts.size() && parts[candidates.parts[candidates.next]].weight <= 0) {
    ++candidates.next;
  }
  for (std::size_t k = candidates.next; k < candidates.parts.size() && !load.full(); ++k) {
    const std::size_t p = candidates.parts[k];
    OpenPart& part = parts[p];
    if (part.weight <= 0) continue;
    const Cents x = std::min(part.weight, load.room());
    load.weight += x;
    part.weight -= x;
    take(taken, p, part, type, x);
  }
}

}  // namespace

const char* shiftLabel(int64_t shift) {
  switch (shift) {
    case 1: return "第一班";
    case 2: return "第二班";
    case 3: return "第三班";
    case 4: return "第四班";
    default: return "";
  }
}

std::vector<NewLoad> planLoads(const LoadInput& in) {
  // What the shift's existing loads of the formula can still take is not
  // needed again; an over-full load adds to the demand.
  std::vector<Cents> open;
  for (const Demand& d : in.demand) {
    Cents weight = d.weight;
    for (const ExistingLoad& l : in.existing) {
      if ((l.formula == d.mainFormula || l.formula == d.supplementaryFormula) && l.shift == d.shift) weight -= l.room;
    }
    open.push_back(weight);
  }
  const bool anyCapacity =
      std::any_of(in.mixers.begin(), in.mixers.end(), [](const Mixer& m) { return m.capacity > 0; });
  const std::vector<std::size_t> formulas = byOrder(in.formulas);
  const std::vector<std::size_t> mixers = byOrder(in.mixers);

  std::vector<NewLoad> loads;
  for (int64_t shift = 1; shift <= static_cast<int64_t>(in.loadsOfShift.size()); ++shift) {
    int64_t count = in.loadsOfShift[static_cast<std::size_t>(shift - 1)];
    for (std::size_t f : formulas) {
      const Formula& formula = in.formulas[f];
      for (std::size_t k = 0; k < in.demand.size(); ++k) {
        const Demand& d = in.demand[k];
        if (d.formula != formula.id || d.shift != shift) continue;
        while (open[k] > 0 && anyCapacity) {
          for (std::size_t m : mixers) {
            const Mixer& mixer = in.mixers[m];
            if (mixer.capacity > 0) {
              loads.push_back({shift, ++count, mixer.id, mixer.name, d.mainFormula, formula.name, mixer.capacity,
                               formula.name + shiftLabel(shift)});
              open[k] -= mixer.capacity;
            }
            if (open[k] <= 0) break;
          }
        }
      }
    }
  }
  return loads;
}

std::vector<LoadLines> spreadMainParts(std::vector<OpenLoad>& loads, std::vector<OpenPart> mains) {
  // The main parts each load may serve: those of its formula and shift.
  std::map<GroupKey, Candidates> partsOf;
  for (std::size_t p : byOrder(mains)) partsOf[{mains[p].formula, mains[p].shift}].parts.push_back(p);

  std::vector<LoadLines> spread;
  for (std::size_t i : byOrder(loads)) {
    OpenLoad& load = loads[i];
    auto candidates = partsOf.find({load.formula, load.shift});
    if (candidates == partsOf.end()) continue;
    LoadLines taken{i, {}, {}};
    fill(load, taken, mains, candidates->second, 1);
    if (!taken.lines.empty()) spread.push_back(std::move(taken));
  }
  return spread;
}

ServedPens servedPens(const std::vector<OpenLoad>& loads, const std::vector<HeldLine>& held,
                      const std::vector<LoadLines>& mains) {
  std::unordered_map<int64_t, GroupKey> groupOf;
  ServedPens pens;
  for (const OpenLoad& load : loads) {
    groupOf.emplace(load.order, GroupKey{load.formula, load.shift});
    pens.try_emplace({load.formula, load.shift});
  }
  for (const HeldLine& line : held) {
    if (auto group = groupOf.find(line.load); group != groupOf.end()) pens[group->second].insert(line.pen);
  }
  for (const LoadLines& taken : mains) {
    const OpenLoad& load = loads[taken.load];
    for (const Line& line : taken.lines) pens[{load.formula, load.shift}].insert(line.pen);
  }
  return pens;
}

std::vector<LoadLines> spreadSupplementaryParts(std::vector<OpenLoad>& loads, std::vector<OpenPart> supplementary,
                                                const ServedPens& pens) {
  // The parts of each shift and pen, in ascending id.
  const std::vector<std::size_t> order = byOrder(supplementary);
  std::vector<std::size_t> rank(supplementary.size());
  std::map<std::pair<int64_t, std::string>, std::vector<std::size_t>> partsOfPen;
  for (std::size_t k = 0; k < order.size(); ++k) {
    rank[order[k]] = k;
    partsOfPen[{supplementary[order[k]].shift, supplementary[order[k]].pen}].push_back(order[k]);
  }
  // A group's candidates: the parts of its shift and pens, in ascending id.
  std::map<GroupKey, Candidates> candidatesOf;
  for (const auto& [group, served] : pens) {
    Candidates& c = candidatesOf[group];
    for (const std::string& pen : served) {
      auto parts = partsOfPen.find({group.second, pen});
      if (parts != partsOfPen.end()) c.parts.insert(c.parts.end(), parts->second.begin(), parts->second.end());
    }
    std::sort(c.parts.begin(), c.parts.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
  }

  std::vector<LoadLines> spread;
  for (std::size_t i : byOrder(loads)) {
    OpenLoad& load = loads[i];
    if (load.full()) continue;
    auto candidates = candidatesOf.find({load.formula, load.shift});
    if (candidates == candidatesOf.end()) continue;
    LoadLines taken{i, {}, {}};
    fill(load, taken, supplementary, candidates->second, 0);
    if (!taken.lines.empty()) spread.push_back(std::move(taken));
  }
  return spread;
}

}  // namespace plans::planner
