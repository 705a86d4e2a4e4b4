// The system seam of trackcheck with a fault table: each call below can be made to fail
// on its nth use, as a full disk, a refused file or a failed rename would.
#pragma once

#include <string>

enum class SystemCall { createNewFile, openFile, createScratchFile, canReplace, replaceFile, replaceFiles };

enum class Fault {
    refused,     // the call fails (errno EACCES)
    writesFail,  // the file is made, but every write to it fails (a full disk); for the calls that make files
};

// Arms one fault, clearing the counts: the nth use of call fails as fault says.
void armSystemFault(SystemCall call, int nth, Fault fault);
void disarmSystemFaults();
// Whether the armed fault has struck since it was armed.
bool systemFaultStruck();
const char* systemCallName(SystemCall call);
