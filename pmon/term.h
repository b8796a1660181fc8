/*
 * The read mode of standard input. Every key read of pmon goes through curses, but how
 * long a read waits is set in the terminal: a minimum count and a time-out in tenths of a
 * second. User context; single-threaded.
 */
#pragma once

/* Read modes the screens switch between. */
inline constexpr int READ_KEY = 0;  // (1, 0): wait for one key
inline constexpr int READ_HALF = 5; // (0, 5): no key after 0.5 s
inline constexpr int READ_SECOND = 10;
inline constexpr int READ_TWO = 20;

/* Sets the read mode (minimum count, time-out in tenths); the settings in force before
 * are kept for restore_term. */
void change_term(int min, int time);
/* The two modes by name: blocking, or a time-out of `tenths`. */
inline void read_blocking()
{
  change_term(1, READ_KEY);
}
inline void read_timed(int tenths)
{
  change_term(0, tenths);
}

/*
 * One key read from the standard screen in the read mode in force: the key, or ERR once
 * the mode's time-out has passed without one (a blocking mode waits for a key). Every key
 * read of pmon goes through it: a time-out that curses kept from an earlier read, or an
 * interrupted read, is not taken for the end of the wait; a signal that asked pmon to end
 * ends it here; a new terminal size is followed here, and keys typed while the terminal
 * is too small for the screens are not taken.
 */
int read_key();
/* read_key in the blocking mode, or with a time-out of `tenths`. */
int read_key_blocking();
int read_key_timed(int tenths);

/* Applies the settings kept by the latest change_term. */
void restore_term();

/*
 * The one-key mode of start-up: minimum 1, no time-out, no signals, no canonical input,
 * no echo (of the low eight local-mode bits only XCASE and NOFLSH stay). -1 when the
 * settings cannot be read, -2 when they cannot be set, else 0.
 */
int term_one_key_mode();
