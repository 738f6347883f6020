-- A small demo catalogue so a newcomer sees named statements answer at once.
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('demoCatalogue', 'SELECT sqlname, params, remark FROM apisql WHERE ENABLE>0 ORDER BY sqlname', NULL, 1,
   'every active statement of the catalogue'),
  ('demoErrMsg', 'SELECT err, msg FROM err_msg WHERE err LIKE CONCAT(\'%\', ?, \'%\') ORDER BY err', 'keyword', 1,
   'operator messages whose error text holds a keyword')
ON DUPLICATE KEY UPDATE sqlstr = VALUES(sqlstr), params = VALUES(params), remark = VALUES(remark);

INSERT INTO err_msg (err, msg) VALUES
  ('Duplicate entry :uk_apisql_sqlname\'', '该语句名称已存在')
ON DUPLICATE KEY UPDATE msg = VALUES(msg);
