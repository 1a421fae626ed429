// Posts the named notification from a second process; exits 0 when posted.

#include "platform/notify/Notification.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    return horavo::postNotification(argv[1]) ? 0 : 1;
}
