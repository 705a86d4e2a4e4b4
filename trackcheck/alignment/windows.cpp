// A long segment fitted in windows: its elements a window at a time, each window on its own
// samples and all at once on threads, then each seam between two windows fitted again with the
// windows' elements beyond it held. A fit of a whole long segment converges slowly and badly.
#include <algorithm>
#include <mutex>
#include <thread>

#include "trackcheck/alignment/steps.h"

namespace alignment_steps {

namespace {

struct Window {
    std::size_t fromElement, toElement;  // [from, to) of the elements
    std::size_t fromSample, toSample;    // and of the samples they cover
    PlanFit fit;
};

// The elements cut into windows of about `window` samples, each ending at an element's end.
std::vector<Window> windowsOf(const std::vector<PlanElement>& elements, const Diagram& d, std::size_t window) {
    std::vector<Window> windows;
    std::size_t sample = 0, from = 0, start = 0;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        sample += static_cast<std::size_t>(elements[k].length / d.step + 0.5);
        const bool last = k + 1 == elements.size();
        if (!last && sample - start < window) continue;
        windows.push_back({from, k + 1, start, last ? d.size() : std::min(sample, d.size()), {}});
        from = k + 1, start = std::min(sample, d.size());
    }
    return windows;
}

void fitWindow(Window& w, const std::vector<PlanElement>& elements, const Diagram& d, const AlignmentOptions& how) {
    std::vector<PlanElement> own(elements.begin() + static_cast<std::ptrdiff_t>(w.fromElement),
                                 elements.begin() + static_cast<std::ptrdiff_t>(w.toElement));
    const std::vector<PlanSample> samples(d.xy.begin() + static_cast<std::ptrdiff_t>(w.fromSample),
                                          d.xy.begin() + static_cast<std::ptrdiff_t>(w.toSample));
    std::vector<double> along(samples.size());
    for (std::size_t j = 0; j < along.size(); ++j) along[j] = static_cast<double>(j) * d.step;
    PlanEnds ends = endsOf(d, how);
    if (w.fromSample > 0) ends.start = samples.front();
    if (w.toSample < d.size()) ends.end = samples.back();
    w.fit = fitted(std::move(own), samples, along, ends, how);
}

}  // namespace

PlanFit fittedInWindows(std::vector<PlanElement> elements, const Diagram& d, const AlignmentOptions& how, std::size_t window) {
    std::vector<Window> windows = windowsOf(elements, d, window);
    if (windows.size() < 2) {
        std::vector<double> along(d.size());
        for (std::size_t j = 0; j < along.size(); ++j) along[j] = static_cast<double>(j) * d.step;
        return fitted(std::move(elements), d, along, how);
    }
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    std::vector<std::thread> workers;
    std::size_t next = 0;
    std::mutex taking;
    for (std::size_t t = 0; t < std::min(threads, windows.size()); ++t)
        workers.emplace_back([&] {
            for (;;) {
                std::size_t mine;
                {
                    const std::lock_guard<std::mutex> lock(taking);
                    if (next == windows.size()) return;
                    mine = next++;
                }
                fitWindow(windows[mine], elements, d, how);
            }
        });
    for (std::thread& t : workers) t.join();
    // The windows end to end, then each seam fitted again, from the last so the indices before stay.
    PlanFit fit;
    std::vector<std::size_t> seams;
    for (const Window& w : windows) {
        if (!fit.elements.empty()) seams.push_back(fit.elements.size());
        const std::size_t base = fit.elements.size();
        fit.elements.insert(fit.elements.end(), w.fit.elements.begin(), w.fit.elements.end());
        for (std::size_t e : w.fit.elementOf) fit.elementOf.push_back(base + e);
        fit.along.insert(fit.along.end(), w.fit.along.begin(), w.fit.along.end());
        fit.offset.insert(fit.offset.end(), w.fit.offset.begin(), w.fit.offset.end());
    }
    for (std::size_t s = seams.size(); s-- > 0;) {
        const std::size_t k = seams[s];
        const std::vector<PlanElement> around(fit.elements.begin() + static_cast<std::ptrdiff_t>(k - 1),
                                              fit.elements.begin() + static_cast<std::ptrdiff_t>(k + 1));
        fit = refitStretch(fit, k - 1, k + 1, around, d, how);
    }
    return fit;
}

}  // namespace alignment_steps
