// Connects the job's seams to the scanning threads and the page reader.
#pragma once

// Registers the thread procedures and the reader's withdraw step with the job; called by
// InitializeDriver.
void InstallScanRoad();
