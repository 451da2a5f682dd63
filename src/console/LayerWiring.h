// What ties the program's layers together, set up once as the application starts (never from a form).
#pragma once

// The port's results made on helper threads reach the window's thread as posted events, run by the
// dispatch point as every handler is. The toolkit's
// own ties (the message presenter, the screen readers' factory, the stop signals) are made by the
// application object as it starts and runs.
void ConnectLayers();
