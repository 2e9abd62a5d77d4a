sysError("boom");
