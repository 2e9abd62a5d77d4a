suspend();
