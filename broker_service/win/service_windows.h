// The service window "Pocketra_Service", its message loop and the window side the dispatcher
// answers through.
#pragma once
#include "broker_service/core/dispatcher.h"

namespace service {

// Registers the class, creates the hidden window and runs the thread's message loop until the
// quit message; requests go to dispatcher. Returns when the window was destroyed.
void RunServiceWindow(Dispatcher& dispatcher, ServiceLog& log);

// Makes the thread running RunServiceWindow leave its loop (from another thread).
void StopServiceWindow(unsigned long serviceThreadId);

WindowSide& Win32WindowSide();

}  // namespace service
