/*
 * The two small dialogs: a yes/no question and a message box. Each lies above every
 * screen while it is up and is removed before it returns. A text wider than the terminal
 * allows is cut to fit. Single-threaded.
 */
#pragma once

/* Asks `question`; 1 for Y or y, 0 for N or n (other keys are ignored). */
int AskYN(const char *question);

/* Shows `text` until a key is pressed. */
void ShowMsg(const char *text);

/* How much of a text of `len` characters a dialog of `extra` more columns can show on a
 * terminal of `cols` columns. */
int dialog_text_len(int len, int extra, int cols);
