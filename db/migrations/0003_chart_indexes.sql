-- Covering indexes for the loading-accuracy charts: a pasture's feeding
-- loads of a date range with their formula names, and each load's executed
-- lines with the weights the charts sum, read from the indexes alone.
-- Only indexes are added; every row stays as it is.
ALTER TABLE downloadedplan
  ADD INDEX IF NOT EXISTS idx_downloadedplan_chart (pastureid, mydate, lpplantype, templetname);
ALTER TABLE downloadplandtl1_exec
  ADD INDEX IF NOT EXISTS idx_downloadplandtl1_exec_chart (pid, pastureid, type, lweight, actualweightminus,
                                                          feedallowratio);
