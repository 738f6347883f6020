-- A demo pasture (id 1) with pens, feeds, formulas, mixers and a driver, a
-- demo user, and catalogue statements that read them. Loaded once by
-- scripts/run into an empty database.

-- Demo login: admin / tmrd-demo (change it on a real farm).
INSERT INTO role (id, pastureid, name, enable) VALUES (1, 1, '管理员', 1);
INSERT INTO `user` (pastureid, username, password, name, roleid, enable, createdon)
VALUES (1, 'admin', MD5('tmrd-demo'), '演示管理员', 1, 1, NOW());

INSERT INTO tmr (pastureid, tname, eqcode, imei, tcolor, maxstirfeed, tclassid, enable) VALUES
  (1, '1号车', 'TMR01', '860000000000001', '#3a7bd5', 12000, 1, 1),
  (1, '2号车', 'TMR02', '860000000000002', '#e8731c', 10000, 1, 1),
  (1, '3号车', NULL, NULL, '#2e9c5a', 8000, 2, 0);

INSERT INTO driver (pastureid, drivercode, drivername) VALUES (1, 'D001', '张师傅'), (1, 'D002', '李师傅');

-- 36 pens, so that paging has something to page through.
INSERT INTO bar (pastureid, bcode, bname, enable)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 36)
SELECT 1, CONCAT('B', LPAD(i, 3, '0')), CONCAT(i, '号牛舍'), IF(i % 12 = 0, 0, 1) FROM n;

INSERT INTO feed (pastureid, feedcode, fname, fclass, uprice, dry, allowratio) VALUES
  (1, 'F01', '玉米青贮', '粗饲料', 0.45, 0.300, 3.00),
  (1, 'F02', '苜蓿干草', '粗饲料', 2.80, 0.880, 2.00),
  (1, 'F03', '燕麦草', '粗饲料', 2.20, 0.900, 2.00),
  (1, 'F04', '压片玉米', '精饲料', 2.60, 0.860, 1.50),
  (1, 'F05', '豆粕', '精饲料', 3.90, 0.880, 1.00),
  (1, 'F06', '全棉籽', '精饲料', 3.10, 0.900, 1.00),
  (1, 'F07', '预混料', '添加剂', 6.50, 0.950, NULL),
  (1, 'F08', '水', '其他', 0.00, 0.000, NULL);

INSERT INTO feedtemplet (pastureid, tcode, tname, ccname, tcolor, fttypeid, fttype) VALUES
  (1, 'T01', '高产牛配方', '高产牛', '#d9534f', 1, '主料'),
  (1, 'T02', '中产牛配方', '中产牛', '#f0ad4e', 1, '主料'),
  (1, 'T03', '干奶牛配方', '干奶牛', '#5bc0de', 1, '主料'),
  (1, 'T04', '育成牛配方', '育成牛', '#5cb85c', 1, '主料'),
  (1, 'T05', '补料', NULL, NULL, 0, '补料');

INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('demoCatalogue', 'SELECT sqlname, params, remark FROM apisql WHERE ENABLE>0 ORDER BY sqlname', NULL, 1,
   'every active statement of the catalogue'),
  ('demoErrMsg', 'SELECT err, msg FROM err_msg WHERE err LIKE CONCAT(''%'', ?, ''%'') ORDER BY err', 'keyword', 1,
   'operator messages whose error text holds a keyword'),
  ('getBarList', 'SELECT id, bcode, bname, enable FROM bar WHERE pastureid = ? ORDER BY id', 'pastureid', 1,
   'pens of a pasture'),
  ('getFeedList', 'SELECT id, feedcode, fname, fclass, uprice, dry, allowratio FROM feed WHERE pastureid = ? ORDER BY id',
   'pastureid', 1, 'feeds of a pasture'),
  ('getFeedtempletList', 'SELECT id, tcode, tname, ccname, tcolor, fttype FROM feedtemplet WHERE pastureid = ? ORDER BY id',
   'pastureid', 1, 'formulas of a pasture'),
  ('getTmrList', 'SELECT id, tname, eqcode, maxstirfeed, tcolor, enable FROM tmr WHERE pastureid = ? ORDER BY id',
   'pastureid', 1, 'mixers of a pasture'),
  ('getMyPastureBars', 'SELECT b.id, b.bname FROM bar b JOIN `user` u ON u.pastureid = b.pastureid WHERE u.username = ? AND b.enable = 1 ORDER BY b.id',
   'jwt_username', 1, 'pens of the logged-in user''s pasture');

INSERT INTO err_msg (err, msg) VALUES
  ('Duplicate entry :uk_apisql_sqlname''', '该语句名称已存在');
