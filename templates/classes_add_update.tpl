{{define "title"}}{{if .Update}}{{T "Edit class"}}{{else}}{{T "Add class"}}{{end}}{{end}}
{{define "current-classes"}} aria-current="true"{{end}}
{{define "content"}}
<h1>{{if .Update}}{{T "Edit class"}}{{else}}{{T "Add class"}}{{end}}</h1>
<form class="card" method="post" action="{{.SubmitUrl}}">
  {{if .Update}}<input type="hidden" name="version" value="{{.Version}}">{{end}}
  <label for="name">{{T "Name"}}</label>
  <input id="name" name="Name"{{if .Update}} value="{{.Class.Name}}"{{end}} required autocomplete="off">
  <label for="coordinator">{{T "Coordinator"}}</label>
  <select id="coordinator" name="coordinator_id">
    <option value="0" data-pinned>{{T "None"}}</option>
    {{range .Teachers}}<option value="{{.ID}}"{{if and $.Update (index $.SelectedCoordinator .ID)}} selected="selected"{{end}}>{{.Surname}} {{.Name}}</option>
    {{end}}
  </select>
  <label for="minuter">{{T "Minuter"}}</label>
  <select id="minuter" name="minuter_id">
    <option value="0" data-pinned>{{T "None"}}</option>
    {{range .Teachers}}<option value="{{.ID}}"{{if and $.Update (index $.SelectedMinuter .ID)}} selected="selected"{{end}}>{{.Surname}} {{.Name}}</option>
    {{end}}
  </select>
  <p class="muted">{{T "A coordinator or minuter also becomes one of the class's teachers."}}</p>
  <div class="buttons">
    <button type="submit">{{if .Update}}{{T "Save"}}{{else}}{{T "Add"}}{{end}}</button>
    <a class="button secondary" href="{{if .Update}}/classes/{{.Class.ID}}{{else}}/classes{{end}}">{{T "Cancel"}}</a>
  </div>
</form>
{{end}}
