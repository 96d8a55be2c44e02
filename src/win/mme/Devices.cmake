# Devices sources of the MME back end.
