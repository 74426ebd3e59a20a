#pragma once

// Timing on a shared machine: slices in a fresh random order each round on one pinned CPU, each
// ratio taken inside its round, so a slow moment (another tenant, a lower clock) slows both alike.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace xolr4::bench {

// Something timed. A call renders samplesPerCall samples; 0 means the item
// measures a cost per call and is reported in ns per call.
class Item {
public:
    Item(std::string itemName, std::uint64_t samples)
        : name(std::move(itemName)), samplesPerCall(samples) {}
    virtual ~Item() = default;
    // Timed: the calls of one slice.
    virtual void run(std::uint64_t calls) = 0;
    // Not timed: why the item is not in the state its name claims, or null.
    virtual const char* fault() const { return nullptr; }

    const std::string name;
    const std::uint64_t samplesPerCall;
    // Another item whose per-sample cost in the same round this one is
    // divided by (the same path at a long block), or -1.
    int reference = -1;
    // Set by the calibration: a slice of the length asked for.
    std::uint64_t callsPerSlice = 1;
};

struct Options {
    unsigned rounds = 400;
    double sliceMs = 2.0;
    unsigned floorSlicesPerRound = 3; // the floors are timed this often per round
    unsigned checkedCalls = 64;       // calls checked one by one before timing
    std::uint64_t seed = 1;
    int cpu = -1; // -1: the CPU the process starts on
};

inline void compilerBarrier() {
    __asm__ __volatile__("" ::: "memory");
}

struct Quartiles {
    double q1, median, q3;
};

inline Quartiles quartiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&v](double p) {
        const double x = p * static_cast<double>(v.size() - 1);
        const auto i = static_cast<std::size_t>(x);
        const std::size_t j = std::min(i + 1, v.size() - 1);
        return v[i] + (v[j] - v[i]) * (x - static_cast<double>(i));
    };
    return {at(0.25), at(0.5), at(0.75)};
}

// Pins the calling thread to one CPU; returns it, or -1 when refused.
inline int pinToOneCpu(int cpu) {
    if (cpu < 0) {
        cpu = sched_getcpu();
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// Per round and item: the cost per sample (or per call) and the ratios to
// the floors and to the item's reference, each taken inside the round.
struct Samples {
    std::vector<double> cost, toScalar, toVector, toReference;
};

class InterleavedRounds {
public:
    using Clock = std::chrono::steady_clock;

    // The floors are items too; their slices are spread over each round.
    InterleavedRounds(std::unique_ptr<Item> scalarFloorItem, std::unique_ptr<Item> vectorFloorItem)
        : scalarFloor(std::move(scalarFloorItem)), vectorFloor(std::move(vectorFloorItem)) {}

    int add(std::unique_ptr<Item> item) {
        items.push_back(std::move(item));
        return static_cast<int>(items.size()) - 1;
    }
    Item& item(int k) { return *items[static_cast<std::size_t>(k)]; }
    std::size_t size() const { return items.size(); }

    // Checks every item call by call, then times the rounds. False when an
    // item was not in its state, after saying which and why.
    bool measure(const Options& options) {
        std::vector<Item*> all{scalarFloor.get(), vectorFloor.get()};
        for (auto& i : items) {
            all.push_back(i.get());
        }
        for (Item* i : all) {
            for (unsigned c = 0; c < options.checkedCalls; ++c) {
                i->run(1);
                if (!checked(*i)) {
                    return false;
                }
            }
        }
        calibrate(all, options.sliceMs);

        // Slot -1 and -2 are the floors, spread through the round.
        std::vector<int> order;
        for (int k = 0; k < static_cast<int>(items.size()); ++k) {
            order.push_back(k);
        }
        for (unsigned f = 0; f < options.floorSlicesPerRound; ++f) {
            order.push_back(-1);
            order.push_back(-2);
        }
        std::mt19937_64 rng(options.seed);
        results.assign(items.size(), Samples{});
        floorCosts[0].clear();
        floorCosts[1].clear();
        std::vector<double> cost(items.size());
        std::vector<double> floorSlices[2];
        for (unsigned r = 0; r < options.rounds; ++r) {
            std::shuffle(order.begin(), order.end(), rng);
            floorSlices[0].clear();
            floorSlices[1].clear();
            for (const int k : order) {
                Item& i = k == -1 ? *scalarFloor : (k == -2 ? *vectorFloor : item(k));
                const double c = timeSlice(i);
                if (!checked(i)) {
                    return false;
                }
                if (k < 0) {
                    floorSlices[-1 - k].push_back(c);
                } else {
                    cost[static_cast<std::size_t>(k)] = c;
                }
            }
            const double scalar = quartiles(floorSlices[0]).median;
            const double vector = quartiles(floorSlices[1]).median;
            floorCosts[0].push_back(scalar);
            floorCosts[1].push_back(vector);
            for (std::size_t k = 0; k < items.size(); ++k) {
                Samples& s = results[k];
                s.cost.push_back(cost[k]);
                s.toScalar.push_back(cost[k] / scalar);
                s.toVector.push_back(cost[k] / vector);
                if (items[k]->reference >= 0) {
                    s.toReference.push_back(cost[k] /
                                            cost[static_cast<std::size_t>(items[k]->reference)]);
                }
            }
        }
        return true;
    }

    void print() const {
        std::printf("floors (ns/sample, median [quartiles] over rounds): scalar %.3f [%.3f, %.3f],"
                    " vector %.3f [%.3f, %.3f]\n\n",
                    quartiles(floorCosts[0]).median, quartiles(floorCosts[0]).q1,
                    quartiles(floorCosts[0]).q3, quartiles(floorCosts[1]).median,
                    quartiles(floorCosts[1]).q1, quartiles(floorCosts[1]).q3);
        std::printf("%-36s %10s %22s %8s %22s\n", "item", "ns", "x vector floor [q1,q3]",
                    "x scalar", "x block 256 [q1,q3]");
        for (std::size_t k = 0; k < items.size(); ++k) {
            const Samples& s = results[k];
            const Quartiles v = quartiles(s.toVector);
            const char* unit = items[k]->samplesPerCall == 0 ? "/call" : "/smp";
            std::printf("%-36s %5.2f%-5s %6.3f [%5.3f, %5.3f] %8.3f", items[k]->name.c_str(),
                        quartiles(s.cost).median, unit, v.median, v.q1, v.q3,
                        quartiles(s.toScalar).median);
            if (!s.toReference.empty()) {
                const Quartiles b = quartiles(s.toReference);
                std::printf(" %6.3f [%5.3f, %5.3f]", b.median, b.q1, b.q3);
            }
            std::printf("\n");
        }
    }

private:
    bool checked(const Item& i) const {
        if (const char* why = i.fault()) {
            std::fprintf(stderr, "FAIL: %s: %s\n", i.name.c_str(), why);
            return false;
        }
        return true;
    }

    // The cost of one slice per sample, or per call for per-call items.
    double timeSlice(Item& i) {
        const std::uint64_t calls = i.callsPerSlice;
        const auto start = Clock::now();
        i.run(calls);
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        const std::uint64_t units = i.samplesPerCall == 0 ? calls : calls * i.samplesPerCall;
        return ns / static_cast<double>(units);
    }

    // Calls per slice for each item, after a warm-up long enough for the clock to ramp up.
    void calibrate(const std::vector<Item*>& all, double sliceMs) {
        const double sliceNs = sliceMs * 1e6;
        for (Item* i : all) {
            std::uint64_t calls = 1;
            double ns = 0.0;
            for (;;) {
                const auto start = Clock::now();
                i->run(calls);
                ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
                if (ns >= 0.25 * sliceNs || calls >= (std::uint64_t{1} << 40)) {
                    break;
                }
                calls *= 2;
            }
            const double scaled = static_cast<double>(calls) * sliceNs / std::max(ns, 1.0);
            i->callsPerSlice = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(scaled));
            i->run(i->callsPerSlice);
        }
    }

    std::unique_ptr<Item> scalarFloor, vectorFloor;
    std::vector<std::unique_ptr<Item>> items;
    std::vector<Samples> results;
    std::vector<double> floorCosts[2];
};

} // namespace xolr4::bench
