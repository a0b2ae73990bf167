{{define "title"}}{{if .Update}}Edit class{{else}}Add class{{end}}{{end}}
{{define "current-classes"}} aria-current="true"{{end}}
{{define "content"}}
<h1>{{if .Update}}Edit class{{else}}Add class{{end}}</h1>
<form class="card" method="post" action="{{.SubmitUrl}}">
  <label for="name">Name</label>
  <input id="name" name="Name"{{if .Update}} value="{{.Class.Name}}"{{end}} required autocomplete="off">
  <label for="coordinator">Coordinator</label>
  <select id="coordinator" name="coordinator_id">
    <option value="0" data-pinned>None</option>
    {{range .Teachers}}<option value="{{.ID}}"{{if and $.Update (index $.SelectedCoordinator .ID)}} selected="selected"{{end}}>{{.Surname}} {{.Name}}</option>
    {{end}}
  </select>
  <label for="minuter">Minuter</label>
  <select id="minuter" name="minuter_id">
    <option value="0" data-pinned>None</option>
    {{range .Teachers}}<option value="{{.ID}}"{{if and $.Update (index $.SelectedMinuter .ID)}} selected="selected"{{end}}>{{.Surname}} {{.Name}}</option>
    {{end}}
  </select>
  <p class="muted">A coordinator or minuter also becomes one of the class's teachers.</p>
  <button type="submit">{{if .Update}}Save{{else}}Add{{end}}</button>
</form>
{{end}}
