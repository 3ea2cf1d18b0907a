// The SON event types the relay registers, in the order it registers and deregisters them.
#pragma once

void register_son_events();
void deregister_son_events();
