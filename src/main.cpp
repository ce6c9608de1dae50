// The Binnacle server: all settings come from conf/app.conf (or BINNACLE_CONFIG).
#include "app/startup.h"

int main() { return app::Run(); }
