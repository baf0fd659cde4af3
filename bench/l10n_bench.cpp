// Text lookups run whenever a page or the menu is built; these show what one
// costs for a hit, a miss and a formatted text.
#include <benchmark/benchmark.h>

#include <string>

#include "config/l10n.h"

namespace {

void BM_TrHit(benchmark::State& state) {
    L10n::setLanguage("de");
    const std::string key = "settings.menubar.description";
    for (auto _ : state) benchmark::DoNotOptimize(L10n::tr(key));
}
BENCHMARK(BM_TrHit);

void BM_TrMiss(benchmark::State& state) {
    L10n::setLanguage("de");
    const std::string key = "settings.no.such.key";
    for (auto _ : state) benchmark::DoNotOptimize(L10n::tr(key));
}
BENCHMARK(BM_TrMiss);

void BM_TrFormatted(benchmark::State& state) {
    L10n::setLanguage("de");
    const std::string key = "cores.label";
    for (auto _ : state) benchmark::DoNotOptimize(L10n::tr(key, "Performance", 8));
}
BENCHMARK(BM_TrFormatted);

void BM_SetLanguageAuto(benchmark::State& state) {
    for (auto _ : state) L10n::setLanguage("auto");
}
BENCHMARK(BM_SetLanguageAuto);

}  // namespace
