// Client texts that would change the lines of PAPPL's state file.
#pragma once

#include <pappl/pappl.h>

// Whether a name or a character-string value of the request (at any depth of its
// collections) holds a C0 control character (newline, carriage return, ...); logs which.
bool HasControlCharacters(pappl_client_t* client);

// Whether text holds a C0 control character.
bool HasControlCharacter(const char* text);
