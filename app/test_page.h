// The printer's test page, made for the Velquin printers: the model and the driver's version,
// a frame on the edges of the printable area, gray steps through the screens and a line of
// text, as a PostScript page that prints through the app's PostScript path.
#pragma once

#include <string>
#include <string_view>

#include "app/models.h"

// The test page for one paper size of the model. The frame's outer edges are the edges of
// the paper size's printable area, so that the printed page shows where printing can reach.
std::string TestPagePostScript(const AppModel& model, const AppMedia& media,
                               std::string_view version, std::string_view printerName);
