/*
 * Maps a percentage to the first band whose lower bound it reaches. The bands run from highest to
 * lowest, so the first match wins; for example, 7 picks the band starting at 5, and 0 matches
 * none.
 */
#include "PercentLoss.h"

namespace {

struct Band {
    int lowest;
    LossModelParams params;
};

// Long-run loss (a*c + b*d) / (a + b): 25.9, 20.1, 10.5, 5.2, 2.2 and 1.1 %.
const Band kBands[] = {
    {30, {0.6, 1.3, 80.0, 1.0}}, {20, {0.6, 2.2, 90.0, 1.0}}, {10, {0.6, 5.0, 90.0, 1.0}},
    {5, {0.6, 12.0, 90.0, 1.0}}, {2, {0.6, 45.0, 90.0, 1.0}}, {1, {0.6, 60.0, 90.0, 0.2}},
};

} // namespace

bool LossModelForPercent(int percent, LossModelParams* params) {
    for (const Band& band : kBands) {
        if (percent >= band.lowest) {
            *params = band.params;
            return true;
        }
    }
    return false;
}
