#include "plans/planner.hpp"

#include <algorithm>
#include <map>
#include <numeric>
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
  std::map<std::pair<std::string, int64_t>, std::vector<std::size_t>> partsOf;
  for (std::size_t p : byOrder(mains)) partsOf[{mains[p].formula, mains[p].shift}].push_back(p);

  std::vector<LoadLines> spread;
  for (std::size_t i : byOrder(loads)) {
    OpenLoad& load = loads[i];
    auto candidates = partsOf.find({load.formula, load.shift});
    if (candidates == partsOf.end()) continue;
    LoadLines taken{i, {}, {}};
    for (std::size_t p : candidates->second) {
      OpenPart& part = mains[p];
      if (load.full() || part.weight <= 0) continue;
      const Cents x = std::min(part.weight, load.room());
      load.weight += x;
      part.weight -= x;
      take(taken, p, part, part.type, x);
    }
    if (!taken.lines.empty()) spread.push_back(std::move(taken));
  }
  return spread;
}

std::vector<TopUp> loadsToTopUp(const std::vector<OpenLoad>& loads) {
  const std::vector<std::size_t> order = byOrder(loads);
  std::vector<TopUp> topUps;
  for (std::size_t i : order) {
    if (loads[i].full()) continue;
    TopUp topUp{i, {}, {}};
    for (std::size_t j : order) {
      if (loads[j].formula == loads[i].formula && loads[j].shift == loads[i].shift) topUp.group.push_back(j);
    }
    topUps.push_back(std::move(topUp));
  }
  return topUps;
}

std::vector<LoadLines> spreadSupplementaryParts(std::vector<OpenLoad>& loads, std::vector<OpenPart> supplementary,
                                                const std::vector<TopUp>& topUps) {
  const std::vector<std::size_t> order = byOrder(supplementary);
  std::vector<LoadLines> spread;
  for (const TopUp& topUp : topUps) {
    OpenLoad& load = loads[topUp.load];
    LoadLines taken{topUp.load, {}, {}};
    for (std::size_t s : order) {
      OpenPart& part = supplementary[s];
      if (part.shift != load.shift || !topUp.pens.contains(part.pen) || part.weight <= 0) continue;
      if (load.full()) break;  // a full load takes nothing more: no empty lines
      const Cents x = std::min(part.weight, load.room());
      load.weight += x;
      part.weight -= x;
      take(taken, s, part, 0, x);
    }
    if (!taken.lines.empty()) spread.push_back(std::move(taken));
  }
  return spread;
}

}  // namespace plans::planner
