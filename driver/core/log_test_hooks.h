// What the trace log's tests read and replace. Passing nullptr (or false) restores the real
// behaviour; set hooks before LogStart.
#pragma once
#include <string>

#include "platform/time.h"

// The log file path and folder of the last LogStart (empty before the first).
std::string LogFilePath();
std::string LogFolder();

// The processor clock in MHz that time stamps are scaled by (0 when it was not measured).
double LogCpuClock();
// The real measurement: about half a second of busy waiting on processor 0.
double MeasureCpuClock();

using LogClockMeasureFn = double (*)();
void LogSetClockMeasureForTest(LogClockMeasureFn measure);
// Version reported in the banner (copied).
void LogSetOsVersionForTest(const plat::OsVersion* version);
// Makes the logger's creation fail, as an allocation failure would.
void LogFailLoggerCreationForTest(bool fail);
