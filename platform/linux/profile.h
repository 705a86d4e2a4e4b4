// The Linux stand-in for the Windows profile reader, exposed for tests.
#pragma once

#include <cstddef>
#include <string>

// The value of key in section of an INI text, as GetPrivateProfileIntA reads it.
unsigned int profileIntFromText(const std::string& text, const char* section, const char* key, int defaultValue);

// The same value as GetPrivateProfileStringA copies it into a buffer of size characters.
std::string profileStringFromText(const std::string& text, const char* section, const char* key,
                                  const char* defaultValue, std::size_t size);
