// The printers' icons: a small monochrome laser printer, drawn at the three sizes of
// PAPPL's printer-icons (48, 128 and 512 pixels square) and kept as PNG data in memory,
// so that the web pages and IPP clients show it instead of PAPPL's default icon.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <vector>

// The icon drawn at size x size pixels, RGBA, as a PNG file's bytes (empty when libpng
// fails).
std::vector<uint8_t> PrinterIconPng(unsigned size);

// Points the driver's three icons at the PNG data, made once for the whole process.
void SetPrinterIcons(pappl_pr_driver_data_t* data);
