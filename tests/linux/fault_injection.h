// Fails the Nth write (write(2) or writev(2)) or close (fclose) the process makes
// after arming, with a chosen errno. The definitions interpose the C library's, so the standard
// file stream meets the fault exactly where the disk would report it.
#pragma once

void failNthWrite(int n, int error);
void failNthClose(int n, int error);
void clearInjectedFaults();
