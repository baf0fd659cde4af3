// Opt-in accounting of what each 2-second tick costs the program, for the
// idle benchmark: with TREVANTO_TICK_STATS=FILE in the environment, the
// main thread's CPU time of every tick is summed apart for ticks that sent
// the host something new and for ticks that sent nothing, and SIGUSR1
// writes the sums to FILE as one line:
//     <changed ticks> <their ns> <unchanged ticks> <their ns>
// Without the variable every call is a test of one flag.
#pragma once

namespace tickstats {

// Reads the environment and installs the SIGUSR1 source; call once on the
// main thread before the loop runs.
void init();
// Around one tick; changed() marks it as one that sent a new image or text.
void begin();
void changed();
void end();

}  // namespace tickstats
