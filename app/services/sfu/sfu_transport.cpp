#include "services/sfu/sfu_transport.h"

#include "moc_sfu_transport.cpp"
