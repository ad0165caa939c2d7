// See the header for the PAPPL 1.3.1 limit this works around.
#include "app/pappl131/advertise_new_printer.h"

void AdvertiseNewPrinter(pappl_printer_t* printer) {
    char name[256];
    if (papplPrinterGetDNSSDName(printer, name, sizeof(name)))
        papplPrinterSetDNSSDName(printer, name);
}
