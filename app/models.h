// The printer models the Printer Application drives: one record per PPD, generated at build
// time from the PPDs that ppdc makes of ppd/velquin.drv, so that the app describes each
// printer to the engine exactly as the CUPS filter reads it from the PPD.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/engine.h"

// One paper size of a model: the PPD's name and size, its PWG name, and the margins of its
// imageable area (the printable area of the model's media table) in points.
struct AppMedia {
    const char* ppdName;  // "A4", "Env10", "184.86x260mm"
    const char* pwgName;  // "iso_a4_210x297mm"
    int widthPt;
    int heightPt;
    float left, bottom, right, top;
};

struct AppModel {
    const char* driverName;           // "velquin-rz41"
    const char* modelName;            // the PPD's ModelName: "Velquin RZ41 Series"
    const char* deviceId;             // the PPD's 1284DeviceID: "MFG:Velquin;MDL:RZ41 Series;..."
    const char* platForm;             // cupsIPPReason PlatForm: "PLATFORM_Z"
    const char* supportManualDuplex;  // cupsIPPReason SupportManualDuplex, or nullptr
    const char* mDuplex;              // cupsIPPReason MDuplex (the operator text), or nullptr
    float hwMargins[4];               // HWMargins: left, bottom, right, top in points
    bool duplexOption;                // the PPD offers Duplex
    bool resolution1200;              // the PPD offers 1200 dpi
    bool dpi1200Option;               // the PPD offers DPI1200
    bool fineModeOption;              // the PPD offers FineMode
    const char* defaultMedia;         // the PPD's default PageSize
    std::span<const AppMedia> media;
};

// Every model, in the order of the driver information file.
std::span<const AppModel> AppModels();

// The model of a driver name, or nullptr.
const AppModel* FindAppModel(std::string_view driverName);

// The model of an IEEE-1284 device ID as a printer reports it ("MFG:Velquin;MDL:RZ41
// Series;CMD:PJL,PL;"; MANUFACTURER and MODEL stand for MFG and MDL), matched against the
// models' own device IDs by manufacturer and model, without regard to case. nullptr for
// another printer.
const AppModel* FindAppModelByDeviceId(std::string_view deviceId);

// The value of one key of a device ID ("MDL" of "MFG:Velquin;MDL:RZ41 Series;"), with the
// blanks around it taken off; empty when the ID lacks the key.
std::string_view DeviceIdField(std::string_view deviceId, std::string_view key);

// The printer as the engine sees it, the same as the CUPS filter reads it from the PPD.
PrinterDescription DescribePrinter(const AppModel& model);

// The model's paper size that a page of widthPt x heightPt points stands for: the one of the
// same size, or the nearest within 2 points each way (a client that rounds 515.9 points down).
// nullptr when none is that close.
const AppMedia* MatchMedia(const AppModel& model, double widthPt, double heightPt);

// Why a client's raster page cannot go to the model, or empty when it can: a zero width or
// height, bytes per line that do not fit the width and bits per pixel, or a page larger than
// the model's largest paper (either way round) by more than a tenth at the page's resolution.
// Looked at before any line of the page is read.
std::string RasterPageProblem(const AppModel& model, const cups_page_header2_t& header);

// The paper size of a PWG media name, or nullptr.
const AppMedia* FindMediaByPwgName(const AppModel& model, std::string_view pwgName);
