// The file:// device of the Printer Application's printers.
#pragma once

// PAPPL's own file:// device names each job's file in a folder after the job and truncates
// what is there: every unnamed job writes "Untitled.prn" over the last one, and a job that
// ends before its first byte leaves an empty file. This one keeps what is there: a job
// whose file name is taken writes NAME-2.EXT, NAME-3.EXT and so on; and a file the job
// wrote nothing into is removed when the device closes. A character device and a regular
// file are written as PAPPL writes them (the file is appended to).
//
// Installs it in place of PAPPL's. It must run before PAPPL registers its device schemes,
// which it does the first time it looks for one; PAPPL's network and USB schemes are then
// registered after it. Returns false, and leaves PAPPL's device in place, where the PAPPL
// library does not have the calls that do that.
bool InstallFileDevice();
