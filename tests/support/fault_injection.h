// Fails the Nth write(2) or close(2) the process makes after arming, with a
// chosen errno. The definitions interpose the C library's, so the coordinate
// file meets the fault exactly where the disk would report it.
#pragma once

void failNthWrite(int n, int error);
void failNthClose(int n, int error);
void clearInjectedFaults();
