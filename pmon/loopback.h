/*
 * The loopback test of a port of a multiport serial adapter of vkdxb: the adapter's
 * firmware loops test frames through the port's external loop and counts them; pmon
 * starts and stops the test and shows the counts once a second.
 */
#pragma once

/* The test screen for `channel` of adapter `slot`; called by the channel screen, which
 * hides its panel before and shows it after. */
void dxb_loop_back();

/* Waits for a key after a halted test; "-" keeps waiting. */
void get_lbkey();
