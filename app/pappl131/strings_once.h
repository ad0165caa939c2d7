// The labels of the app's options in PAPPL's strings for the web pages.
#pragma once

#include <pappl/pappl.h>

// Loads the strings data of language into the system's strings, without a strings resource.
void AddStringsWithoutResource(pappl_system_t* system, const char* language, const char* data);
