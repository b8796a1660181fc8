# The record families of the serial, modem, B-channel, channel-trace, blackbox, daughter-card,
# CT1 signalling and call status envelopes, of the trace header and of every payload record,
# written out field by field from their descriptions, apart from the shared tables the
# extension is built from:
#   {type size {{field kind declared_type offset count} ...} {other type names accepted}}
# kinds u32 u8 bytes u32s record records; count: the elements of an array, else 1.
set layouts {
  {getset_serial_config_t 16 {
    {channel u32 dxb_uint32 0 1}
    {config record serial_config_t 4 1}
  } {getset_serial_config_trc_t}}
  {get_serial_status_t 60 {
    {channel u32 dxb_uint32 0 1}
    {status record serial_status_t 4 1}
  } {getset_serial_status_trc_t}}
  {getset_serial_ext_config_t 16 {
    {channel u32 dxb_uint32 0 1}
    {config record serial_ext_config_t 4 1}
  } {getset_serial_ext_config_trc_t}}
  {get_serial_ext_status_t 80 {
    {channel u32 dxb_uint32 0 1}
    {status record serial_ext_status_t 4 1}
  } {getset_serial_ext_status_trc_t}}
  {get_serial_dxb_config_t 172 {
    {channel u32 dxb_uint32 0 1}
    {config record serial_dxb_config_t 4 1}
  } {}}
  {getset_serial_channel_test_t 16 {
    {channel u32 dxb_uint32 0 1}
    {mode record serial_channel_test_t 4 1}
  } {}}
  {set_serial_channel_manual_loop_t 148 {
    {channel u32 dxb_uint32 0 1}
    {mode record serial_channel_manual_loop_t 4 1}
  } {}}
  {getset_serial_test_status_t 60 {
    {channel u32 dxb_uint32 0 1}
    {status record serial_status_t 4 1}
  } {}}
  {getset_serial_test_config_t 16 {
    {channel u32 dxb_uint32 0 1}
    {config record serial_config_t 4 1}
  } {}}
  {getset_modem_config_t 28 {
    {channel u32 dxb_uint32 0 1}
    {config record modem_config_t 4 1}
  } {getset_modem_config_trc_t}}
  {get_modem_status_t 176 {
    {channel u32 dxb_uint32 0 1}
    {status record modem_status_t 4 1}
  } {getset_modem_status_trc_t}}
  {getset_modem_ext_config_t 20 {
    {channel u32 dxb_uint32 0 1}
    {config record modem_ext_config_t 4 1}
  } {getset_modem_ext_config_trc_t}}
  {get_modem_ext_status_t 116 {
    {channel u32 dxb_uint32 0 1}
    {status record modem_ext_status_t 4 1}
  } {getset_modem_ext_status_trc_t}}
  {get_bchan_status_t 88 {
    {channel u32 dxb_uint32 0 1}
    {status record bchan_status_t 4 1}
  } {getset_bchan_status_trc_t}}
  {getset_bchan_ext_config_t 12 {
    {channel u32 dxb_uint32 0 1}
    {config record bchan_ext_config_t 4 1}
  } {getset_bchan_ext_config_trc_t}}
  {get_bchan_ext_status_t 52 {
    {channel u32 dxb_uint32 0 1}
    {status record bchan_ext_status_t 4 1}
  } {getset_bchan_ext_status_trc_t}}
  {getset_channel_data_trc_t 8 {
    {channel u32 dxb_uint32 0 1}
    {trace_on u32 dxb_uint32 4 1}
  } {channel_data_trc_t set_channel_data_trc_t}}
  {set_blackbox_data_trc_t 24 {
    {channel_select u32 dxb_uint32 0 1}
    {event_mask u32 dxb_uint32 4 1}
    {trace u32 dxb_uint32 8 1}
    {mask_action u32 dxb_uint32 12 1}
    {reserved1 u32 dxb_uint32 16 1}
    {reserved2 u32 dxb_uint32 20 1}
  } {}}
  {getset_daughter_serialid_t 120 {
    {serialnum record daughter_serialid_t 0 1}
  } {}}
  {get_ds1_ct1_sig_status_t 12 {
    {port u32 dxb_uint32 0 1}
    {channel u32 dxb_uint32 4 1}
    {status record ds1_ct1_sig_status_t 8 1}
  } {}}
  {get_call_status_t 24 {
    {port u32 dxb_uint32 0 1}
    {channel u32 dxb_uint32 4 1}
    {status record call_status_t 8 1}
  } {getset_call_status_trc_t}}
  {TRACE_HEADER_T 36 {
    {data_type u32 dxb_uint32 0 1}
    {channel u32 dxb_uint32 4 1}
    {port u32 dxb_uint32 8 1}
    {sequence u32 dxb_uint32 12 1}
    {time_stamp record timestamp_t 16 1}
    {length u32 dxb_uint32 24 1}
    {status u32 dxb_uint32 28 1}
    {payload bytes dxb_uint8 32 4}
  } {trace_header_t TRACE_HEADER_TYPE struct_TRACE_HEADER_TYPE}}
  {adapter_info_t 120 {
    {board_type u32 dxb_uint32 0 1}
    {port_count u32 dxb_uint32 4 1}
    {channels_per_port u32 dxb_uint32 8 1}
    {memory_size u32 dxb_uint32 12 1}
    {fep_version u32 dxb_uint32 16 1}
    {csc_version u32 dxb_uint32 20 1}
    {pump_version u32 dxb_uint32 24 1}
    {main_board_revision u32 dxb_uint32 28 1}
    {main_board_serial bytes dxb_uint8 32 32}
    {daughter_card_revision u32 dxb_uint32 64 1}
    {daughter_card_serial bytes dxb_uint8 68 32}
    {part_number bytes dxb_uint8 100 20}
  } {}}
  {adapter_state_t 24 {
    {memory_usage u32 dxb_uint32 0 1}
    {cpu_usage u32 dxb_uint32 4 1}
    {dxb_h2a_count u32 dxb_uint32 8 1}
    {dxb_a2h_count u32 dxb_uint32 12 1}
    {uptime record timestamp_t 16 1}
  } {}}
  {modem_nationality_t 4 {
    {country_code u32 dxb_uint32 0 1}
  } {}}
  {mgmt_protocol_version_t 4 {
    {version u32 dxb_uint32 0 1}
  } {}}
  {ds1_config_t 52 {
    {coding u32 dxb_uint32 0 1}
    {framing u32 dxb_uint32 4 1}
    {if_type u32 dxb_uint32 8 1}
    {long_haul_lbo u32 dxb_uint32 12 1}
    {short_haul_len u32 dxb_uint32 16 1}
    {signalling u32 dxb_uint32 20 1}
    {wink_digits u32 dxb_uint32 24 1}
    {clocking u32 dxb_uint32 28 1}
    {jitter_atten u32 dxb_uint32 32 1}
    {eq_gain_limit u32 dxb_uint32 36 1}
    {leased_mask u32 dxb_uint32 40 1}
    {nfas_master_port u32 dxb_uint32 44 1}
    {nfas_interface_id u32 dxb_uint32 48 1}
  } {ds1_config_trc_t}}
  {ds1_status_t 12 {
    {rx_special u32 dxb_uint32 0 1}
    {alarm u32 dxb_uint32 4 1}
    {loopback u32 dxb_uint32 8 1}
  } {}}
  {ds1_ext_config_t 12 {
    {tx_special u32 dxb_uint32 0 1}
    {auto_config u32 dxb_uint32 4 1}
    {loopback u32 dxb_uint32 8 1}
  } {}}
  {ds1_ext_status_t 44 {
    {errored_seconds u32 dxb_uint32 0 1}
    {unavailable_seconds u32 dxb_uint32 4 1}
    {bursty_seconds u32 dxb_uint32 8 1}
    {severe_seconds u32 dxb_uint32 12 1}
    {severe_framing_seconds u32 dxb_uint32 16 1}
    {controlled_slip_seconds u32 dxb_uint32 20 1}
    {loss_of_frame_count u32 dxb_uint32 24 1}
    {degraded_minutes u32 dxb_uint32 28 1}
    {line_errored_seconds u32 dxb_uint32 32 1}
    {line_code_violations u32 dxb_uint32 36 1}
    {crc_error_count u32 dxb_uint32 40 1}
  } {}}
  {ds1_ct1_sig_status_t 4 {
    {tx_signal_bits u8 dxb_uint8 0 1}
    {rx_signal_bits u8 dxb_uint8 1 1}
    {state u8 dxb_uint8 2 1}
    {pad u8 dxb_uint8 3 1}
  } {}}
  {ds1_all_ct1_sig_status_t 96 {
    {signal records ds1_ct1_sig_status_t 0 24}
  } {}}
  {ds1_e1r2_config_t 104 {
    {r2_switch_type u32 dxb_uint32 0 1}
    {r2_cd_bits u32 dxb_uint32 4 1}
    {r2_method u32 dxb_uint32 8 1}
    {min_dnis_digits u32 dxb_uint32 12 1}
    {max_dnis_digits u32 dxb_uint32 16 1}
    {min_ani_digits u32 dxb_uint32 20 1}
    {max_ani_digits u32 dxb_uint32 24 1}
    {send_ani_digits u32 dxb_uint32 28 1}
    {ani_digit_signal u32 dxb_uint32 32 1}
    {answer_signal u32 dxb_uint32 36 1}
    {congestion_signal u32 dxb_uint32 40 1}
    {end_dnis_signal u32 dxb_uint32 44 1}
    {busy_signal u32 dxb_uint32 48 1}
    {seize_ack_delay u32 dxb_uint32 52 1}
    {answer_delay u32 dxb_uint32 56 1}
    {incoming_allow_mask u32 dxb_uint32 60 1}
    {outgoing_type u32 dxb_uint32 64 1}
    {linesig_min u32 dxb_uint32 68 1}
    {reserved_0 u32 dxb_uint32 72 1}
    {reserved_1 u32 dxb_uint32 76 1}
    {reserved_2 u32 dxb_uint32 80 1}
    {reserved_3 u32 dxb_uint32 84 1}
    {reserved_4 u32 dxb_uint32 88 1}
    {reserved_5 u32 dxb_uint32 92 1}
    {reserved_6 u32 dxb_uint32 96 1}
    {reserved_7 u32 dxb_uint32 100 1}
  } {}}
  {bri_directory_t 72 {
    {number bytes dxb_uint8 0 24}
    {sub_address bytes dxb_uint8 24 24}
    {spid bytes dxb_uint8 48 24}
  } {}}
  {bri_config_t 600 {
    {switch_type u32 dxb_uint32 0 1}
    {auto_spid u32 dxb_uint32 4 1}
    {leased_mask u32 dxb_uint32 8 1}
    {directory records bri_directory_t 12 8}
    {dir_count u32 dxb_uint32 588 1}
    {msn u32 dxb_uint32 592 1}
    {autoalert u32 dxb_uint32 596 1}
  } {}}
  {bri_status_t 36 {
    {power u32 dxb_uint32 0 1}
    {activation_state u32 dxb_uint32 4 1}
    {rx_info_state u32 dxb_uint32 8 1}
    {tx_info_state u32 dxb_uint32 12 1}
    {loss_of_sync u32 dxb_uint32 16 1}
    {collisions u32 dxb_uint32 20 1}
    {spid_count u32 dxb_uint32 24 1}
    {spid_state u32s dxb_uint32 28 2}
  } {}}
  {serial_config_t 12 {
    {port_type u32 dxb_uint32 0 1}
    {clock_source u32 dxb_uint32 4 1}
    {alt_pin u32 dxb_uint32 8 1}
  } {}}
  {serial_status_t 56 {
    {port_state u32 dxb_uint32 0 1}
    {frame_mode u32 dxb_uint32 4 1}
    {in_flow_type bytes dxb_uint8 8 4}
    {out_flow_type bytes dxb_uint8 12 4}
    {in_flow_state bytes dxb_uint8 16 4}
    {out_flow_state bytes dxb_uint8 20 4}
    {mdm_sig_state bytes dxb_uint8 24 8}
    {in_speed u32 dxb_uint32 32 1}
    {out_speed u32 dxb_uint32 36 1}
    {autobaud u32 dxb_uint32 40 1}
    {data_bits u32 dxb_uint32 44 1}
    {stop_bits u32 dxb_uint32 48 1}
    {parity u32 dxb_uint32 52 1}
  } {}}
  {serial_ext_config_t 12 {
    {unpause_rx u32 dxb_uint32 0 1}
    {unpause_tx u32 dxb_uint32 4 1}
    {reset u32 dxb_uint32 8 1}
  } {}}
  {serial_ext_status_t 76 {
    {tx_bytes u32 dxb_uint32 0 1}
    {rx_bytes u32 dxb_uint32 4 1}
    {tx_frames u32 dxb_uint32 8 1}
    {rx_frames u32 dxb_uint32 12 1}
    {rx_bad_frames u32 dxb_uint32 16 1}
    {rx_short_frames u32 dxb_uint32 20 1}
    {rx_long_frames u32 dxb_uint32 24 1}
    {rx_aborts u32 dxb_uint32 28 1}
    {rx_overruns u32 dxb_uint32 32 1}
    {rx_crc_errors u32 dxb_uint32 36 1}
    {rx_buffer_overflows u32 dxb_uint32 40 1}
    {tx_underruns u32 dxb_uint32 44 1}
    {interrupted_frames u32 dxb_uint32 48 1}
    {breaks_received u32 dxb_uint32 52 1}
    {parity_errs u32 dxb_uint32 56 1}
    {framing_errs u32 dxb_uint32 60 1}
    {overrun_errs u32 dxb_uint32 64 1}
    {txaccm u32 dxb_uint32 68 1}
    {rxaccm u32 dxb_uint32 72 1}
  } {}}
  {call_status_t 16 {
    {call_state u32 dxb_uint32 0 1}
    {call_type u32 dxb_uint32 4 1}
    {index u32 dxb_uint32 8 1}
    {timeslot u32 dxb_uint32 12 1}
  } {call_status_trc_t}}
  {modem_config_t 24 {
    {answer_rings u32 dxb_uint32 0 1}
    {clid_enable u32 dxb_uint32 4 1}
    {max_rate u32 dxb_uint32 8 1}
    {min_rate u32 dxb_uint32 12 1}
    {hangup u32 dxb_uint32 16 1}
    {reset u32 dxb_uint32 20 1}
  } {}}
  {modem_status_t 172 {
    {mode u32 dxb_uint32 0 1}
    {dte_tx_rate u32 dxb_uint32 4 1}
    {dte_rx_rate u32 dxb_uint32 8 1}
    {port u32 dxb_uint32 12 1}
    {index u32 dxb_uint32 16 1}
    {connect_time u32 dxb_uint32 20 1}
    {initial_tx_rate u32 dxb_uint32 24 1}
    {initial_rx_rate u32 dxb_uint32 28 1}
    {current_tx_rate u32 dxb_uint32 32 1}
    {current_rx_rate u32 dxb_uint32 36 1}
    {modulation u32 dxb_uint32 40 1}
    {compression u32 dxb_uint32 44 1}
    {error_correction u32 dxb_uint32 48 1}
    {page_number u32 dxb_uint32 52 1}
    {last_disconnect u32 dxb_uint32 56 1}
    {clid bytes dxb_uint8 60 64}
    {local_dn bytes dxb_uint8 124 24}
    {remote_dn bytes dxb_uint8 148 24}
  } {}}
  {modem_ext_config_t 16 {
    {busy_out u32 dxb_uint32 0 1}
    {leased_line u32 dxb_uint32 4 1}
    {audio_level_tx u32 dxb_uint32 8 1}
    {audio_level_rx u32 dxb_uint32 12 1}
  } {}}
  {modem_ext_status_t 112 {
    {tx_symbol_rate u32 dxb_uint32 0 1}
    {rx_symbol_rate u32 dxb_uint32 4 1}
    {estimated_snr u32 dxb_uint32 8 1}
    {estimated_rtt u32 dxb_uint32 12 1}
    {tx_signal_level u32 dxb_uint32 16 1}
    {rx_signal_level u32 dxb_uint32 20 1}
    {local_retrains u32 dxb_uint32 24 1}
    {remote_retrains u32 dxb_uint32 28 1}
    {manual_retrains u32 dxb_uint32 32 1}
    {local_renegotiations u32 dxb_uint32 36 1}
    {remote_renegotiations u32 dxb_uint32 40 1}
    {tx_frames u32 dxb_uint32 44 1}
    {rx_frames u32 dxb_uint32 48 1}
    {rx_frame_errors u32 dxb_uint32 52 1}
    {tx_data_frames u32 dxb_uint32 56 1}
    {tx_data_frame_retransmits u32 dxb_uint32 60 1}
    {rx_data_frames u32 dxb_uint32 64 1}
    {rx_data_frame_errors u32 dxb_uint32 68 1}
    {tx_data_bytes u32 dxb_uint32 72 1}
    {rx_data_bytes u32 dxb_uint32 76 1}
    {tx_compressed_data_bytes u32 dxb_uint32 80 1}
    {rx_compressed_data_bytes u32 dxb_uint32 84 1}
    {line_quality u32 dxb_uint32 88 1}
    {rbs_pattern u32 dxb_uint32 92 1}
    {data_rate_dropped u32 dxb_uint32 96 1}
    {digital_pad u32 dxb_uint32 100 1}
    {dictionary_size u32 dxb_uint32 104 1}
    {max_string_length u32 dxb_uint32 108 1}
  } {}}
  {dchan_ext_config_t 16 {
    {mode u32 dxb_uint32 0 1}
    {address_type u32 dxb_uint32 4 1}
    {numbering_plan u32 dxb_uint32 8 1}
    {subaddress_type u32 dxb_uint32 12 1}
  } {}}
  {dchan_config_t 4 {
    {auto_setup_ack u32 dxb_uint32 0 1}
  } {}}
  {set_bri_and_dchan_ext_config_request_t 640 {
    {port u32 dxb_uint32 0 1}
    {b_config record bri_config_t 4 1}
    {d_config record dchan_ext_config_t 604 1}
    {replumb u32 dxb_uint32 620 1}
    {reserved1 u32 dxb_uint32 624 1}
    {reserved2 u32 dxb_uint32 628 1}
    {reserved3 u32 dxb_uint32 632 1}
    {reserved4 u32 dxb_uint32 636 1}
  } {}}
  {hdlc_status_t 48 {
    {tx_bytes u32 dxb_uint32 0 1}
    {rx_bytes u32 dxb_uint32 4 1}
    {tx_frames u32 dxb_uint32 8 1}
    {rx_frames u32 dxb_uint32 12 1}
    {rx_bad_frames u32 dxb_uint32 16 1}
    {rx_short_frames u32 dxb_uint32 20 1}
    {rx_long_frames u32 dxb_uint32 24 1}
    {rx_aborts u32 dxb_uint32 28 1}
    {rx_overruns u32 dxb_uint32 32 1}
    {rx_crc_errors u32 dxb_uint32 36 1}
    {rx_buffer_overflows u32 dxb_uint32 40 1}
    {tx_underruns u32 dxb_uint32 44 1}
  } {}}
  {dchan_ext_status_t 260 {
    {tei_count u32 dxb_uint32 0 1}
    {tei_state u32s dxb_uint32 4 2}
    {lapd record lapd_status_t 12 1}
    {hdlc record hdlc_status_t 212 1}
  } {}}
  {lapd_status_t 200 {
    {RR_rx_cmd u32 dxb_uint32 0 1}
    {RR_rx_rsp u32 dxb_uint32 4 1}
    {RR_tx_cmd u32 dxb_uint32 8 1}
    {RR_tx_rsp u32 dxb_uint32 12 1}
    {RR_tx_cmd_p u32 dxb_uint32 16 1}
    {RNR_rx_cmd u32 dxb_uint32 20 1}
    {RNR_rx_rsp u32 dxb_uint32 24 1}
    {RNR_tx_cmd u32 dxb_uint32 28 1}
    {RNR_tx_rsp u32 dxb_uint32 32 1}
    {RNR_tx_cmd_p u32 dxb_uint32 36 1}
    {REJ_rx_cmd u32 dxb_uint32 40 1}
    {REJ_rx_rsp u32 dxb_uint32 44 1}
    {REJ_tx_cmd u32 dxb_uint32 48 1}
    {REJ_tx_rsp u32 dxb_uint32 52 1}
    {REJ_tx_cmd_p u32 dxb_uint32 56 1}
    {I_tx_cmd u32 dxb_uint32 60 1}
    {I_rx_cmd u32 dxb_uint32 64 1}
    {SABME_rx_cmd u32 dxb_uint32 68 1}
    {SABME_tx_cmd u32 dxb_uint32 72 1}
    {DISC_rx_cmd u32 dxb_uint32 76 1}
    {DISC_tx_cmd u32 dxb_uint32 80 1}
    {UA_rx_rsp u32 dxb_uint32 84 1}
    {UA_tx_rsp u32 dxb_uint32 88 1}
    {DM_rx_rsp u32 dxb_uint32 92 1}
    {DM_tx_rsp u32 dxb_uint32 96 1}
    {UI_rx_cmd u32 dxb_uint32 100 1}
    {UI_tx_cmd u32 dxb_uint32 104 1}
    {FRMR_rx_rsp u32 dxb_uint32 108 1}
    {FRMR_tx_rsp u32 dxb_uint32 112 1}
    {XID_rx_cmd u32 dxb_uint32 116 1}
    {XID_rx_rsp u32 dxb_uint32 120 1}
    {XID_tx_cmd u32 dxb_uint32 124 1}
    {XID_tx_rsp u32 dxb_uint32 128 1}
    {rx_badlen u32 dxb_uint32 132 1}
    {rx_unknown u32 dxb_uint32 136 1}
    {rx_bad u32 dxb_uint32 140 1}
    {rx_dud u32 dxb_uint32 144 1}
    {rx_ign u32 dxb_uint32 148 1}
    {tx_rtr u32 dxb_uint32 152 1}
    {tx_ign u32 dxb_uint32 156 1}
    {T200_exp u32 dxb_uint32 160 1}
    {T200_N200_exp u32 dxb_uint32 164 1}
    {rx_mgmt_dud u32 dxb_uint32 168 1}
    {rx_mgmt_badlen u32 dxb_uint32 172 1}
    {rx_mgmt_ign u32 dxb_uint32 176 1}
    {rx_mgmt_unknown u32 dxb_uint32 180 1}
    {rx_tei_assigned u32 dxb_uint32 184 1}
    {rx_tei_denied u32 dxb_uint32 188 1}
    {rx_tei_check u32 dxb_uint32 192 1}
    {rx_tei_remove u32 dxb_uint32 196 1}
  } {}}
  {bchan_status_t 84 {
    {mode u32 dxb_uint32 0 1}
    {dte_tx_rate u32 dxb_uint32 4 1}
    {dte_rx_rate u32 dxb_uint32 8 1}
    {port u32 dxb_uint32 12 1}
    {index u32 dxb_uint32 16 1}
    {connect_time u32 dxb_uint32 20 1}
    {channel_rate u32 dxb_uint32 24 1}
    {compression u32 dxb_uint32 28 1}
    {last_disconnect u32 dxb_uint32 32 1}
    {local_dn bytes dxb_uint8 36 24}
    {remote_dn bytes dxb_uint8 60 24}
  } {}}
  {bchan_ext_config_t 8 {
    {hangup u32 dxb_uint32 0 1}
    {cause_code u32 dxb_uint32 4 1}
  } {}}
  {bchan_ext_status_t 48 {
    {hdlc record hdlc_status_t 0 1}
  } {}}
}

# Records nested in these that have no family of their own: {type size}.
set bare_records {
  {timestamp_t 8}
  {serial_dxb_config_t 168}
  {serial_channel_test_t 12}
  {serial_channel_manual_loop_t 144}
  {daughter_serialid_t 120}
}
