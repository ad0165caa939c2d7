// Look-ups in the generated model table.
#include "app/models.h"

#include <cmath>

const AppModel* FindAppModel(std::string_view driverName) {
    for (const AppModel& model : AppModels())
        if (driverName == model.driverName) return &model;
    return nullptr;
}

PrinterDescription DescribePrinter(const AppModel& model) {
    PrinterDescription printer;
    printer.modelName = model.modelName;
    if (model.platForm) printer.platForm = model.platForm;
    if (model.supportManualDuplex) printer.supportManualDuplex = model.supportManualDuplex;
    if (model.mDuplex) printer.mDuplex = model.mDuplex;
    for (int i = 0; i < 4; ++i) printer.margins[i] = model.hwMargins[i];
    return printer;
}

const AppMedia* MatchMedia(const AppModel& model, double widthPt, double heightPt) {
    const AppMedia* best = nullptr;
    double bestDistance = 0;
    for (const AppMedia& media : model.media) {
        double dw = std::fabs(media.widthPt - widthPt), dh = std::fabs(media.heightPt - heightPt);
        if (dw > 2.0 || dh > 2.0) continue;
        if (!best || dw + dh < bestDistance) {
            best = &media;
            bestDistance = dw + dh;
        }
    }
    return best;
}

const AppMedia* FindMediaByPwgName(const AppModel& model, std::string_view pwgName) {
    for (const AppMedia& media : model.media)
        if (pwgName == media.pwgName) return &media;
    return nullptr;
}
