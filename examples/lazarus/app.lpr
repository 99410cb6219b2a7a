program App;
uses BuildInfo;
begin
  WriteLn('Built ', BUILD_DT);
end.
