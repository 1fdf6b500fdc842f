/*
 * Decides packet loss with a two-state model driven by rand(). Each probability is scaled to an
 * integer threshold that rand() is compared against. Every step first decides loss from the
 * current state's threshold, then may switch state. Handles carry a tag that every call checks
 * first. The Percent forms take transition percentages a and b directly and turn loss percentages
 * c and d into keep thresholds.
 */
#include "GilbertElliotModel.h"

#include <cstdlib>
#include <ctime>
#include <new>

namespace {

bool IsValid(const GilbertElliotModel* model) {
    return model && model->tag == kGilbertElliotTag;
}

// Scales 0.0..1.0 onto 0..2147483647, the range rand() is compared against; for example, 0.5 gives
// 1073741823.
int32_t Threshold(double probability) {
    return static_cast<int32_t>(probability * 2147483647.0);
}

} // namespace

GilbertElliotModel* GilbertElliotModel_Create(double p1, double p2, double p3, double p4) {
    GilbertElliotModel* model = new (std::nothrow) GilbertElliotModel();
    if (!model)
        return nullptr;
    model->tag = kGilbertElliotTag;
    // A new model starts in state 0.
    model->state = 0;
    GilbertElliotModel_Set(model, p1, p2, p3, p4);
    return model;
}

void GilbertElliotModel_Set(GilbertElliotModel* model, double p1, double p2, double p3, double p4) {
    if (!IsValid(model))
        return;
    model->leaveState1 = Threshold(p1);
    model->enterState1 = Threshold(p2);
    model->keepInState0 = Threshold(p3);
    model->keepInState1 = Threshold(p4);
    // rand() is reseeded with the current second on every Set, including the one Create makes.
    srand(static_cast<unsigned>(time(nullptr)));
}

int GilbertElliotModel_Lost(GilbertElliotModel* model) {
    if (!IsValid(model))
        return 0;
    // The loss is decided in the state held before this step's transition.
    if (model->state == 1) {
        // In state 1, loss is decided first, then rand() < leaveState1 returns to state 0. For
        // example, SetPercent with d = 50 gives a threshold near 2^30, so about half the draws
        // count as losses.
        int lost = rand() >= model->keepInState1;
        if (rand() < model->leaveState1)
            model->state = 0;
        return lost;
    }
    // State 0 mirrors state 1: loss is decided against keepInState0, then enterState1 may move the
    // model to state 1.
    int lost = rand() >= model->keepInState0;
    if (rand() < model->enterState1)
        model->state = 1;
    return lost;
}

void GilbertElliotModel_Delete(GilbertElliotModel* model) {
    if (!IsValid(model))
        return;
    model->tag = ~kGilbertElliotTag;
    delete model;
}

GilbertElliotModel* GilbertElliotModel_CreatePercent(double a, double b, double c, double d) {
    // a and b pass through as transition probabilities. c and d are loss percentages, so c = 0
    // gives the full threshold and almost no loss in state 0.
    return GilbertElliotModel_Create(a / 100, b / 100, 1 - c / 100, 1 - d / 100);
}

void GilbertElliotModel_SetPercent(GilbertElliotModel* model, double a, double b, double c,
                                   double d) {
    GilbertElliotModel_Set(model, a / 100, b / 100, 1 - c / 100, 1 - d / 100);
}
