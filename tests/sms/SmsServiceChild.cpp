// The SMS service as a process of its own, for the tests that kill it: opens
// the local database and the modem on the given device, says "open" on
// standard output, and serves until it is killed.
//
//   sms_service_child DATABASE_FILE DEVICE
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "sms/SMSService.h"
#include "tests/sms/ModemTestSupport.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATABASE_FILE DEVICE\n", argv[0]);
    return 2;
  }
  try {
    quor::sms::TSMSService service(argv[1]);
    service.SetTimings(quor::sms::test::FastTimings());
    service.Modem().ComPort().SetPort(argv[2]);
    if (!service.Modem().OpenModem()) return 1;
    std::printf("open\n");
    std::fflush(stdout);
    for (;;) ::pause();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
