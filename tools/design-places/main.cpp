// acprobe-design-places: prints where each control of the main window sits, from the window's own stored
// design, so that scripts driving the window (scripts/run's headless run) click the controls where they
// are rather than where someone once measured them.
//
// One line per placed control: its name, then the centre of its bounds in the window's client area
// (x y, 96-dpi pixels).
#include "Form1Design.h"

#include <iostream>

int main() {
    for (const ControlDesign& control : FORM1_DESIGN.Controls) {
        if (control.Width <= 0 || control.Height <= 0)
            continue; // the timer has no place
        std::cout << control.Name << ' ' << control.Left + control.Width / 2 << ' '
                  << control.Top + control.Height / 2 << '\n';
    }
}
