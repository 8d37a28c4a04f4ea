// reboot guard tests
